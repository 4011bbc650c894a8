/*
 * --server ADDRESS[#PORT]: every lookup of the run asked of one DNS server.
 * The address is checked strictly before anything is written: an IPv4 or
 * IPv6 address as inet_pton reads it (no leading zeros, which dig reads as
 * octal; no name, which dig would ask the default resolver for), never the
 * unspecified address (dig would send to this machine) nor IPv4's
 * broadcast.  The lookups reach it through a dig of the run's own in the
 * engine directory, first on the jobs' PATH, which runs the dig found on
 * PATH at the start with @ADDRESS -p PORT before the tool's arguments; on
 * an ssh host the job names the host's own dig to it (PBSP_HOSTDIG), since
 * this machine's path to dig need not be the host's.
 */
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
#include "parallel.h"

std::string server;
std::string serverport;
std::string serverdir;

/* the dotted quad of an address's end names no one server */
static bool nowhere4(const unsigned char *quad)
{
	static const unsigned char none[4] = {0, 0, 0, 0};
	static const unsigned char all[4] = {255, 255, 255, 255};
	return memcmp(quad, none, 4) == 0 || memcmp(quad, all, 4) == 0;
}

bool serveraddress(const std::string &given, std::string &address, std::string &port, std::string &why)
{
	const size_t hash = given.find('#');
	address = given.substr(0, hash);
	port = hash == std::string::npos ? "53" : given.substr(hash + 1);
	unsigned char bytes[16];
	if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
		if (nowhere4(bytes)) {
			why = "one server's address, not the unspecified or the broadcast address";
			return false;
		}
	} else if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
		static const unsigned char zero[16] = {};
		/* written with a dotted end, the end is judged as IPv4's */
		if (memcmp(bytes, zero, 16) == 0 || (address.find('.') != std::string::npos && nowhere4(bytes + 12))) {
			why = "one server's address, not the unspecified or the broadcast address";
			return false;
		}
	} else {
		why = "an IPv4 or IPv6 address";
		return false;
	}
	const bool portok = !port.empty() && port.size() <= 5 && port[0] != '0' &&
	                    port.find_first_not_of("0123456789") == std::string::npos && atoi(port.c_str()) <= 65535;
	if (!portok) {
		why = "a port from 1 to 65535";
		return false;
	}
	return true;
}

void makeserverdig(const std::string &realdig)
{
	/* the path goes into the wrapper between single quotes, and nothing else may */
	if (realdig.empty() || realdig[0] != '/' ||
	    realdig.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-") != std::string::npos) {
		note("dig's path is not plain: " + realdig);
		finish(3);
	}
	const std::string dir = engine + "/server";
	if (mkdirat(runfd, dir.c_str(), 0700) != 0)
		nowrite("cannot make " + dir);
	const int fd = openat(runfd, (dir + "/dig").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0)
		nowrite("cannot make " + dir + "/dig");
	/* address and port passed the check: digits, hex digits, dots and colons alone */
	const std::string text = "#!/bin/sh\n"
	                         "# " + std::string(progname) + "'s, for one run: every lookup asks the server of --server,\n"
	                         "# through the dig found here at the start, or on an ssh host the host's own\n"
	                         "dig='" + realdig + "'\n"
	                         "[ -n \"${PBSP_HOSTDIG-}\" ] && dig=$PBSP_HOSTDIG\n"
	                         "exec \"$dig\" '@" + server + "' -p " + serverport + " \"$@\"\n";
	const bool ok = writeall(fd, text.data(), text.size()) && fchmod(fd, 0700) == 0;
	if (close(fd) != 0 || !ok)
		nowrite("cannot write " + dir + "/dig");
	serverdir = runpath + "/" + dir;
}
