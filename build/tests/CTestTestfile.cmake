# CMake generated Testfile for 
# Source directory: /work/main/tests
# Build directory: /work/main/build/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test(commandline "bash" "/work/main/tests/commandline.sh")
set_tests_properties(commandline PROPERTIES  ENVIRONMENT "PBS=/work/main/build/ptr-block-sweep" SKIP_RETURN_CODE "77" TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;4;add_test;/work/main/tests/CMakeLists.txt;0;")
add_test(lines "bash" "/work/main/tests/lines.sh")
set_tests_properties(lines PROPERTIES  ENVIRONMENT "PBS=/work/main/build/ptr-block-sweep" SKIP_RETURN_CODE "77" TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;4;add_test;/work/main/tests/CMakeLists.txt;0;")
add_test(sweep "bash" "/work/main/tests/sweep.sh")
set_tests_properties(sweep PROPERTIES  ENVIRONMENT "PBS=/work/main/build/ptr-block-sweep" SKIP_RETURN_CODE "77" TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;4;add_test;/work/main/tests/CMakeLists.txt;0;")
add_test(commands "bash" "/work/main/tests/commands.sh")
set_tests_properties(commands PROPERTIES  ENVIRONMENT "PBS=/work/main/build/ptr-block-sweep" SKIP_RETURN_CODE "77" TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;4;add_test;/work/main/tests/CMakeLists.txt;0;")
add_test(interrupt "bash" "/work/main/tests/interrupt.sh")
set_tests_properties(interrupt PROPERTIES  ENVIRONMENT "PBS=/work/main/build/ptr-block-sweep" SKIP_RETURN_CODE "77" TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;4;add_test;/work/main/tests/CMakeLists.txt;0;")
add_test(realdns "bash" "/work/main/tests/realdns.sh")
set_tests_properties(realdns PROPERTIES  ENVIRONMENT "PBS=/work/main/build/ptr-block-sweep" SKIP_RETURN_CODE "77" TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;4;add_test;/work/main/tests/CMakeLists.txt;0;")
add_test(manpage "groff" "-man" "-ww" "-z" "/work/main/man/ptr-block-sweep.1")
set_tests_properties(manpage PROPERTIES  FAIL_REGULAR_EXPRESSION "." _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;12;add_test;/work/main/tests/CMakeLists.txt;0;")
add_test(install "bash" "/work/main/tests/install.sh")
set_tests_properties(install PROPERTIES  ENVIRONMENT "PBS=/work/main/build/ptr-block-sweep;PBS_BUILD=/work/main/build" SKIP_RETURN_CODE "77" TIMEOUT "300" _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;14;add_test;/work/main/tests/CMakeLists.txt;0;")
