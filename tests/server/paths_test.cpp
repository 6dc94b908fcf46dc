/*
 * Checks the places where text from a request becomes a file path or a redirect target. Names and
 * archive paths are judged as text, while public files are resolved against a real folder tree
 * with symlinks. Refusal shows as an empty optional or false. The tests share no state; those that
 * write to disk build their own root and remove it at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "auth/redirects.h"
#include "functions/file_store.h"
#include "web/static_site.h"

using namespace pinwhirl::server;
namespace fs = std::filesystem;

namespace {

TEST(SafeName, KeepsOnlyTheArchiveSafeCharacters) {
  // Characters outside the permitted set are dropped, not replaced. "../../etc/passwd" loses its
  // slashes and becomes the single name "....etcpasswd", which can no longer climb. In the last
  // row the C string ends at the NUL, so safe_name receives just "x".
  const std::pair<const char*, const char*> kept[] = {{"res-123_a.png", "res-123_a.png"},
                                                      {"../../etc/passwd", "....etcpasswd"},
                                                      {"a/b\\c", "abc"},
                                                      {"name with spaces.pdf", "namewithspaces.pdf"},
                                                      {"thumbnail.jpg", "thumbnail.jpg"},
                                                      {"x\0y", "x"}};
  for (const auto& [in, out] : kept) EXPECT_EQ(safe_name(in).value_or("<refused>"), out) << in;
  // Either nothing is left after dropping characters, or what is left is "." or "..", which name
  // folders.
  for (const char* refused : {"", "..", ".", "/", "////", "\xff\xfe"})
    EXPECT_FALSE(safe_name(refused)) << refused;
  // All 201 characters are permitted ones, so it is the length that is refused.
  EXPECT_FALSE(safe_name(std::string(201, 'a')));
}

TEST(ProjectFilePath, EveryKindStaysInsideItsProject) {
  const std::string pid = "11111111-1111-4111-8111-111111111111";
  EXPECT_EQ(project_file_path(pid, AssetKind::asset, "res-1"), pid + "/assets/res-1");
  // A project has one thumbnail, so the given name plays no part in its path.
  EXPECT_EQ(project_file_path(pid, AssetKind::thumbnail, "ignored"), pid + "/thumbnail.jpg");
  EXPECT_EQ(project_file_path(pid, AssetKind::font, "f.woff2"), pid + "/fonts/f.woff2");
  // Kinds are matched exactly, including case.
  EXPECT_FALSE(parse_asset_kind("../asset"));
  EXPECT_FALSE(parse_asset_kind("Asset"));
}

TEST(PublicFiles, NoPathLeavesThePublicFolders) {
  // The process id in the name keeps parallel runs apart.
  const fs::path root = fs::temp_directory_path() / ("pinwhirl-web-" + std::to_string(::getpid()));
  fs::create_directories(root / "canvas" / "js");
  fs::create_directories(root / "data");
  std::ofstream(root / "canvas" / "index.html") << "<!doctype html>";
  std::ofstream(root / "canvas" / "js" / "app.js") << "1";
  std::ofstream(root / "data" / "secret") << "s";
  // The link lies in a public folder but its target does not, so the request path alone looks
  // harmless.
  fs::create_symlink(root / "data" / "secret", root / "canvas" / "leak");

  EXPECT_EQ(resolve_public_file(root.string(), "/canvas/index.html"),
            fs::canonical(root / "canvas/index.html").string());
  EXPECT_TRUE(resolve_public_file(root.string(), "/canvas/js/app.js"));
  // Percent escapes are decoded before the check, so "%2e%2e" counts as ".." and "%2f" as a
  // separator. Some rows are refused for their form alone: "/canvas//index.html" has an empty
  // segment, and "/canvas/js" is a folder.
  const char* refused[] = {"/canvas/../data/secret",
                           "/canvas/%2e%2e/data/secret",
                           "/canvas/..%2fdata/secret",
                           "/data/secret",
                           "/canvas/leak",
                           "/canvas//index.html",
                           "/canvas/js",
                           "/canvas/index.html%00.js",
                           "canvas/index.html",
                           "/canvas/..\\data\\secret",
                           "/"};
  for (const char* p : refused) EXPECT_FALSE(resolve_public_file(root.string(), p)) << p;
  // EXPECT does not leave the test on failure, so a failed check above does not skip this cleanup.
  fs::remove_all(root);
}

TEST(PublicFiles, AFolderAddressServesItsIndexAndNothingElse) {
  const fs::path root = fs::temp_directory_path() / ("pinwhirl-web-index-" + std::to_string(::getpid()));
  fs::create_directories(root / "canvas" / "js");
  fs::create_directories(root / "data");
  std::ofstream(root / "canvas" / "index.html") << "<!doctype html>";
  // This index exists so that "/data/" and "/canvas/outside/" are refused for where they lead, and
  // not for want of a file to serve.
  std::ofstream(root / "data" / "index.html") << "private";
  fs::create_symlink(root / "data", root / "canvas" / "outside");

  const std::string index = fs::canonical(root / "canvas/index.html").string();
  EXPECT_EQ(resolve_public_file(root.string(), "/canvas/"), index);
  // The trailing slash is looked for after decoding, so "%2F" asks for the index too.
  EXPECT_EQ(resolve_public_file(root.string(), "/canvas%2F"), index);
  // Folders without an index, folders outside the public ones, and climbing out stay refused;
  // "/canvas" itself is answered with a redirect to the folder address, not a file.
  for (const char* p : {"/canvas", "/canvas/js/", "/canvas/outside/", "/data/", "/", "//", "/canvas//",
                        "/canvas/../data/", "/canvas/%2e%2e/data/", "/canvas/./"})
    EXPECT_FALSE(resolve_public_file(root.string(), p)) << p;
  fs::remove_all(root);
}

TEST(ArchivePaths, OnlyAnArchiveInTheOwnersOwnFolder) {
  const std::string uid = "11111111-1111-4111-8111-111111111111";
  const std::string other = "22222222-2222-4222-9222-222222222222";
  EXPECT_TRUE(FileStore::is_archive_of(uid + "/My_Board.pinwhirl", uid));
  // An archive sits directly in the owner's folder, has a name before its extension and uses no
  // spaces. Subfolders, a trailing or leading slash, and an id that runs straight into the file
  // name are refused.
  for (const std::string& p :
       {other + "/My_Board.pinwhirl", uid + "/thumbnail.jpg", uid + "/assets/x.pinwhirl",
        uid + "/../" + other + "/x.pinwhirl", uid + "/.pinwhirl", uid + "/a b.pinwhirl", uid + "/x.pinwhirl/",
        uid + "x.pinwhirl", "/" + uid + "/x.pinwhirl", std::string()})
    EXPECT_FALSE(FileStore::is_archive_of(p, uid)) << p;
  // The path fits the owner id, but "x" does not have the form of the ids above.
  EXPECT_FALSE(FileStore::is_archive_of("x/My_Board.pinwhirl", "x"));
}

TEST(RedirectAllowList, OnlyListedTargets) {
  // The default patterns are built from the server's own base address, so the accepted web targets
  // depend on this argument.
  const RedirectAllowList list(default_redirect_patterns("http://127.0.0.1:8787"));
  for (const char* ok : {"pinwhirl://auth/callback", "pinwhirl://auth/callback?x=1",
                         "http://127.0.0.1:8787/support/"
                         "desktop-oauth-callback.html?deep_link=pinwhirl%3A%2F%2Fauth%2Fcallback",
                         "http://127.0.0.1:8787/canvas/index.html"})
    EXPECT_TRUE(list.allows(ok)) << ok;
  // A target that merely begins like a listed one is not enough: a longer host name, user info
  // before the host, or extra letters after "callback" are refused. The canvas folder needs its
  // slash, and backslashes and spaces are not accepted.
  for (const char* bad : {"https://evil.example/", "http://127.0.0.1:8787.evil.example/canvas/index.html",
                          "http://evil@127.0.0.1:8787/canvas/index.html", "pinwhirl://auth/callbackevil",
                          "http://127.0.0.1:8787/canvas", "javascript:alert(1)",
                          "http://127.0.0.1:8787/canvas/\\evil", "pinwhirl://auth/call back", ""})
    EXPECT_FALSE(list.allows(bad)) << bad;
}

}  // namespace
