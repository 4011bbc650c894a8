/*
 * The names of result files and the places they stand for.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>

#include "results.h"

int sweepkind = kindempty;
std::string kindpath;

/* The block a result file's name gives: 010.001.002.0-24-inaddr.txt is 10.1.2.0. */
bool blockofname(const std::string &path, uint32_t &block)
{
	const std::string::size_type slash = path.rfind('/');
	const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
	uint32_t octet[3] = {0, 0, 0};

	if (base.size() != 27 || base.compare(12, 15, "0-24-inaddr.txt") != 0)
		return false;
	for (size_t i = 0; i < 3; i++) {
		for (size_t j = 0; j < 3; j++) {
			const char c = base[i * 4 + j];
			if (c < '0' || c > '9')
				return false;
			octet[i] = octet[i] * 10 + static_cast<uint32_t>(c - '0');
		}
		if (base[i * 4 + 3] != '.')
			return false;
	}
	/* the tool never names a file outside the blocks it sweeps */
	if (octet[0] > 223 || octet[1] > 255 || octet[2] > 255)
		return false;
	block = octet[0] << 24 | octet[1] << 16 | octet[2] << 8;
	return true;
}

std::string addressplace(uint32_t address)
{
	char text[16];

	snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, address >> 16 & 255, address >> 8 & 255, address & 255);
	return text;
}

std::string blockplace(uint32_t block)
{
	return addressplace(block) + "/24";
}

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
