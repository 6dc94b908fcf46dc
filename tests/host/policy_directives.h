// Splits a content-security policy into directive name -> sources, for the policy tests.
#pragma once

#include <map>
#include <sstream>
#include <string>

inline std::map<std::string, std::string> directives(const std::string& csp) {
  std::map<std::string, std::string> out;
  std::stringstream ss(csp);
  std::string entry;
  while (std::getline(ss, entry, ';')) {
    while (!entry.empty() && entry[0] == ' ') entry.erase(0, 1);
    const auto space = entry.find(' ');
    out[entry.substr(0, space)] = space == std::string::npos ? "" : entry.substr(space + 1);
  }
  return out;
}
