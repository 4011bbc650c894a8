file(REMOVE_RECURSE
  "CMakeFiles/ptr-block-sweep.dir/src/process.cpp.o"
  "CMakeFiles/ptr-block-sweep.dir/src/process.cpp.o.d"
  "CMakeFiles/ptr-block-sweep.dir/src/ptr-block-sweep.cpp.o"
  "CMakeFiles/ptr-block-sweep.dir/src/ptr-block-sweep.cpp.o.d"
  "CMakeFiles/ptr-block-sweep.dir/src/runcommand.cpp.o"
  "CMakeFiles/ptr-block-sweep.dir/src/runcommand.cpp.o.d"
  "CMakeFiles/ptr-block-sweep.dir/src/sweepblock.cpp.o"
  "CMakeFiles/ptr-block-sweep.dir/src/sweepblock.cpp.o.d"
  "ptr-block-sweep"
  "ptr-block-sweep.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/ptr-block-sweep.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
