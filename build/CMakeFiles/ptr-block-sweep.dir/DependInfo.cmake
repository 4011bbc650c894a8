
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/src/process.cpp" "CMakeFiles/ptr-block-sweep.dir/src/process.cpp.o" "gcc" "CMakeFiles/ptr-block-sweep.dir/src/process.cpp.o.d"
  "/work/main/src/ptr-block-sweep.cpp" "CMakeFiles/ptr-block-sweep.dir/src/ptr-block-sweep.cpp.o" "gcc" "CMakeFiles/ptr-block-sweep.dir/src/ptr-block-sweep.cpp.o.d"
  "/work/main/src/runcommand.cpp" "CMakeFiles/ptr-block-sweep.dir/src/runcommand.cpp.o" "gcc" "CMakeFiles/ptr-block-sweep.dir/src/runcommand.cpp.o.d"
  "/work/main/src/sweepblock.cpp" "CMakeFiles/ptr-block-sweep.dir/src/sweepblock.cpp.o" "gcc" "CMakeFiles/ptr-block-sweep.dir/src/sweepblock.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
