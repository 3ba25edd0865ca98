#pragma once
// The head of an HTTP request as the tests' stand-ins read it: the request line and the
// header lines up to the empty one.
#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::test {

struct HttpHead {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    size_t content_length = 0;
};

// `head`: the bytes before the empty line.
inline HttpHead parse_http_head(const std::string& head)
{
    HttpHead out;
    std::istringstream lines(head);
    std::string first;
    std::getline(lines, first);
    std::istringstream words(first);
    words >> out.method >> out.path;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (name == "content-length") out.content_length = std::stoul(value);
        out.headers.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

}  // namespace tavrin::test
