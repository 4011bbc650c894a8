/*
 * diglines TABLE: checks digline() and digstatus() (src/common/digline.h)
 * against every row of TABLE (tests/common/diglines.txt): KIND, a header's
 * STATUS or "-", and the LINE, separated by tabs; "#" begins a comment.
 * Prints one line for each row read otherwise and exits 1; exits 0 when
 * every row holds, 2 when the table cannot be read.
 */
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "digline.h"

int main(int argc, char *argv[])
{
	if (argc != 2) {
		std::cerr << "usage: diglines TABLE\n";
		return 2;
	}
	std::ifstream table(argv[1]);
	if (!table) {
		std::cerr << "diglines: cannot read " << argv[1] << "\n";
		return 2;
	}
	std::string row;
	long rowno = 0;
	long rows = 0;
	int status = 0;
	while (std::getline(table, row)) {
		rowno++;
		if (row.empty() || row[0] == '#')
			continue;
		const size_t tab1 = row.find('\t');
		const size_t tab2 = tab1 == std::string::npos ? tab1 : row.find('\t', tab1 + 1);
		if (tab2 == std::string::npos) {
			std::cout << "row " << rowno << ": not KIND, STATUS and LINE: " << row << "\n";
			status = 1;
			continue;
		}
		rows++;
		const std::string kind = row.substr(0, tab1);
		const std::string want = row.substr(tab1 + 1, tab2 - tab1 - 1);
		const std::string_view line = std::string_view(row).substr(tab2 + 1);
		const int got = digline(line);
		std::string_view said;
		const bool named = digstatus(line, said);
		std::string gotstatus = "-";
		if (got == digheader)
			gotstatus = named ? std::string(said) : std::string("(none)");
		if (kind != digkindname(got) || want != gotstatus) {
			std::cout << "row " << rowno << ": " << kind << " " << want << " in the table, digline says " << digkindname(got)
			          << " " << gotstatus << ": " << line << "\n";
			status = 1;
		}
		/* the rule the batch and the result files go by: dig's own words are the lines of ";;" */
		if (digsaid(got) != (line.substr(0, 2) == ";;")) {
			std::cout << "row " << rowno << ": digsaid is " << (digsaid(got) ? "true" : "false") << " for " << line << "\n";
			status = 1;
		}
	}
	if (rows == 0) {
		std::cout << "no rows in " << argv[1] << "\n";
		status = 1;
	}
	return status;
}
