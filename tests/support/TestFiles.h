// Reading the files the library writes, for the tests, the reference model
// and the fuzzer alike (nothing here needs GoogleTest).
#ifndef KELTIMING_TESTS_TESTFILES_H
#define KELTIMING_TESTS_TESTFILES_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace kel::test {

// A file's text, or nothing when it cannot be opened. By default line ends
// come in their C++ form (text mode: Windows's CR LF read as LF); with
// std::ios::binary the bytes come as written.
inline std::optional<std::string> readFile(const std::filesystem::path& file, std::ios::openmode mode = {})
{
    std::ifstream in(file, std::ios::in | mode);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// As readFile, empty when the file cannot be read.
inline std::string readText(const std::filesystem::path& file, std::ios::openmode mode = {})
{
    return readFile(file, mode).value_or(std::string());
}

// The text of one whole report as the library writes it: the header line
// (`title`, four spaces and `timeText`, which ends the line), the '-' rule as
// long as the header with its line end, the timer `lines`, the '=' rule as
// long, and the two empty lines that part it from the next report.
inline std::string framedReport(const std::string& title, const std::string& timeText, const std::string& lines)
{
    const std::string header = title + "    " + timeText;
    return header + std::string(header.size(), '-') + "\n" + lines + std::string(header.size(), '=') + "\n\n\n";
}

} // namespace kel::test

#endif
