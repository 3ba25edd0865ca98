#pragma once
// Extraction of archive attachments (zip, RAR, 7z). Members never land outside the
// extraction folder: names with "..", absolute names and links are skipped.
#include <string>
#include <vector>

#include "util/exception.h"

namespace tavrin {

class UnzipException : public Error {
public:
    using Error::Error;
};
class UnzipExceptionPasswordRequired : public UnzipException {
public:
    UnzipExceptionPasswordRequired() : UnzipException("需要密码!") {}
};
class UnzipExceptionPasswordWrong : public UnzipException {
public:
    UnzipExceptionPasswordWrong() : UnzipException("密码错误") {}
};

// The archive extensions, in the order their readers are tried.
inline const std::vector<std::string> unzip_support = {".zip", ".rar", ".7z"};

// One archive may not expand past this many bytes in total.
inline constexpr unsigned long long unzip_size_limit = 4ULL << 30;

// Extracts the archive into `folder` (made when missing) and gives the member names, as the
// archive lists them, relative to the folder: the reader of the extension first, then every
// reader, then the 7-Zip program as the last resort, which gives the full paths of the files
// it extracted. Only the two password errors leave it.
std::vector<std::string> unzip(const std::string& archive_path, const std::string& folder, const std::string& password);

}  // namespace tavrin
