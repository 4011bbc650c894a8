/* The tool's entry and reading loop, with main renamed for the harness. */
#define main toolmain
#include "../src/ptr-block-sweep/ptr-block-sweep.cpp"
