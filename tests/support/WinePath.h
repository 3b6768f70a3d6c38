// A path of the build on Linux as programs under Wine see it: the host's
// root is drive Z:.
#pragma once

#include <string>

inline std::string WinePath(const char* unixPath)
{
    std::string path = std::string("Z:") + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}
