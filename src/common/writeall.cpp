/*
 * Writing a whole buffer: write(2) may take part of it, and an interrupted
 * write is tried again; any other error is the caller's to report.
 */
#include <cerrno>

#include <unistd.h>

#include "common.h"

bool writeall(int fd, const char *data, size_t len)
{
	size_t sent = 0;

	while (sent < len) {
		const ssize_t n = write(fd, data + sent, len - sent);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		sent += static_cast<size_t>(n);
	}
	return true;
}
