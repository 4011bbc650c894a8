/*
 * The result files of a directory (their names are ipv4.h's), and names
 * in lower case.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>

#include "results.h"

int sweepkind = kindempty;
std::string kindpath;

static std::string joinpath(const std::string &dir, const std::string &name)
{
	if (!dir.empty() && dir.back() == '/')
		return dir + name;
	return dir + "/" + name;
}

/* the result files of a directory, by block; every other name is passed over */
std::map<uint32_t, std::string> listblocks(const std::string &dir)
{
	std::map<uint32_t, std::string> files;
	DIR *d = opendir(dir.c_str());
	const struct dirent *entry = nullptr;
	uint32_t block = 0;

	if (d == nullptr)
		trouble("cannot read the directory " + dir + ": " + strerror(errno));
	errno = 0;
	while ((entry = readdir(d)) != nullptr) {
		if (blockofname(entry->d_name, block))
			files[block] = joinpath(dir, entry->d_name);
		errno = 0;
	}
	if (errno != 0)
		trouble("cannot read the directory " + dir + ": " + strerror(errno));
	closedir(d);
	return files;
}

/* DNS names compare without case; in ASCII alone, whatever the locale */
static char lowerchar(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void lowercase(std::string &to, std::string_view from)
{
	to.assign(from);
	std::transform(to.begin(), to.end(), to.begin(), lowerchar);
}
