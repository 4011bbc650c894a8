/*
 * What two or more of the programs compile, beside the reading of result
 * files (results.h), the IPv4 forms (ipv4.h) and starting programs
 * (runcommand.h): giving up, ending once the output is out, the command
 * line, writing whole, a line of JSON, the fields of a line and the digits
 * of a number.
 * A program that gives up defines progname.
 */
#ifndef PTR_BLOCK_SWEEP_COMMON_H
#define PTR_BLOCK_SWEEP_COMMON_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern const char *progname; /* for the messages */

/* one line on standard error, "PROGNAME: MESSAGE", exit status 2 (trouble.cpp) */
[[noreturn]] void trouble(const std::string &message);
/* exit status 0 after what a user asked for, once it has reached standard output */
[[noreturn]] void done();
/* the len bytes of data written to fd; false on any error (a full disk, a quota) */
bool writeall(int fd, const char *data, size_t len);
/* one JSON object of the fields, key and value, in their order, and its newline, into to (jsonline.cpp) */
void jsonline(std::string &to, std::initializer_list<std::pair<std::string_view, std::string_view>> fields);
/* the words of line between blanks (spaces and tabs), into fields */
void splitfields(std::vector<std::string_view> &fields, std::string_view line);
/*
 * the arguments that are not options; --help and --version answered,
 * --json taken where json is given and --json-fd=N where jsonfd is, an
 * unknown option given up on (options.cpp)
 */
std::vector<const char *> operands(int argc, char *argv[], const char *usagetext, bool *json = nullptr,
                                   int *jsonfd = nullptr);
/* a wrong command line: "PROGNAME: WHY", then the usage, on standard error, status 2 (options.cpp) */
[[noreturn]] void usageerror(const std::string &why, const char *usagetext);

inline bool digit(char c)
{
	return c >= '0' && c <= '9';
}

#endif
