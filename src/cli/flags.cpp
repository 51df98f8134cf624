// Command-line parsing: options with one or two dashes, values joined by "="
// or in the next argument, the help names, and the first argument that is no
// option ending the scan. The process ends here on a help request (0) or an
// error (2), after the usage message on standard error.
#include "cli/flags.h"

#include <unistd.h>

#include <cerrno>

#include "base/write_all.h"
#include "text/quote.h"

namespace cli {

namespace {

constexpr int kExitHelp = 0;
constexpr int kExitError = 2;

constexpr std::string_view kBadSyntax = "bad flag syntax: ";
constexpr std::string_view kNotDefined = "flag provided but not defined: -";
constexpr std::string_view kNeedsArgument = "flag needs an argument: -";

Outcome Fail(std::string_view prefix, std::string_view what) {
  Outcome o;
  o.kind = Outcome::Kind::Error;
  o.message.append(prefix).append(what);
  return o;
}

}  // namespace

Outcome Parse(const std::vector<std::string_view>& args, std::string_view name,
              std::string_view default_value) {
  Outcome out;
  out.value = default_value;
  size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    std::string_view flag = arg.substr(arg[1] == '-' ? 2 : 1);
    if (flag[0] == '-' || flag[0] == '=') return Fail(kBadSyntax, arg);
    ++i;
    bool has_value = false;
    std::string_view value;
    if (size_t eq = flag.find('='); eq != std::string_view::npos) {
      has_value = true;
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
    }
    if (flag != name) {
      if (flag == "help" || flag == "h") {
        out.kind = Outcome::Kind::Help;
        return out;
      }
      return Fail(kNotDefined, flag);
    }
    if (!has_value) {
      // The next argument is the value whatever it holds, "-h" and "--" too.
      if (i == args.size()) return Fail(kNeedsArgument, name);
      value = args[i++];
    }
    out.value = value;
  }
  return out;
}

std::string Usage(std::string_view program, std::string_view name, std::string_view usage,
                  std::string_view default_value) {
  std::string out;
  out.append("Usage of ").append(program).append(":\n");
  out.append("  -").append(name).append(" string\n");
  out.append("    \t").append(usage);
  if (!default_value.empty()) {
    out.append(" (default ");
    text::AppendQuoted(out, default_value);
    out.push_back(')');
  }
  out.push_back('\n');
  return out;
}

// Without even argument zero there is no program name: the usage message
// then names the empty text, and there is nothing to parse.
std::string ParseOrExit(int argc, char** argv, std::string_view name, std::string_view usage,
                        std::string_view default_value) {
  std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Outcome o = Parse(args, name, default_value);
  if (o.kind == Outcome::Kind::Parsed) return o.value;
  std::string text;
  if (o.kind == Outcome::Kind::Error) text.append(o.message).push_back('\n');
  text.append(Usage(program, name, usage, default_value));
  // A failed write changes nothing; a closed pipe ends the process by SIGPIPE.
  base::WriteAll(STDERR_FILENO, text);
  ::_exit(o.kind == Outcome::Kind::Help ? kExitHelp : kExitError);
}

}  // namespace cli
