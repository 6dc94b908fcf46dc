/*
 * Holds the names, version and window sizes shared across the application as compile-time
 * constants.
 */
#pragma once

namespace pinwhirl {

inline constexpr const char* kProductName = "Pinwhirl";
inline constexpr const char* kVersion = "1.4.0";
// Also the file name of the installed icons, so changing it leaves the old ones behind.
inline constexpr const char* kBundleId = "com.pinwhirl.canvas";
inline constexpr const char* kAssetScheme = "pinwhirl-asset";
// Must use kAssetScheme and the host "app", the only host the scheme handler serves.
inline constexpr const char* kStartDocument = "pinwhirl-asset://app/canvas/index.html";
inline constexpr const char* kDeepLinkScheme = "pinwhirl";
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr int kInitialWidth = 1400;
inline constexpr int kInitialHeight = 900;
inline constexpr int kMinWidth = 800;
inline constexpr int kMinHeight = 600;

}  // namespace pinwhirl
