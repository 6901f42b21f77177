// `vellidor format [OPTIONS] IMAGE`: one diskette image after another, the
// program run headless through the keys a user would press at each of its
// prompts, with one line for each diskette saying what it got.
#pragma once
#include <string>
#include <vector>

namespace launcher {

// `arguments` are those after "format". Returns 0 when every diskette was
// formatted without errors and got what was asked, 1 otherwise, 2 for bad
// options.
int format_command(const std::vector<std::string>& arguments);

}  // namespace launcher
