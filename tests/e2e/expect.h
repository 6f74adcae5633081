// What the end-to-end tests ask of a run again and again: the argument
// vector, the usage text, a quiet success, a job's error line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/tool.h"

namespace parvelin::testing {

// The tool's name (ToolPath) followed by `rest`: an argument vector for
// RunTool and StartTool.
std::vector<std::string> ToolArgs(const std::vector<std::string>& rest);

// Runs the tool with `args` after its name, in `cwd`.
ToolResult Tool(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// The usage text, as -h and a wrong command line print it.
std::string Usage();

// A run that succeeded quietly: status 0, nothing on either stream.
void ExpectOk(const ToolResult& r);

// A job that failed with `line` on standard output, where job errors go
// when the job's output does not: status 1, nothing on standard error.
void ExpectFails(const ToolResult& r, const std::string& line);

// The line of a failed file operation: "OP PATH: " and the system's text
// for the error `code`, then a line feed.
std::string ErrorLine(std::string_view op, std::string_view path, int code);

// Whether `dir` holds a file of the tool's own temporary naming.
bool HasTemporary(const std::filesystem::path& dir);

}  // namespace parvelin::testing
