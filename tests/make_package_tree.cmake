# Makes the packages once for every package test, as scripts/package makes them: a release
# tree, cpack's .deb and .tar.gz in OUT, and each unpacked (OUT/root, OUT/unpacked). OUT/made
# holds what the tools said; OUT/complete is written last, when every step succeeded.
#   cmake -DSOURCE_DIR=... -DSDL3_DIR=... -DOUT=... -P make_package_tree.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/unpacked)
set(log ${OUT}/made)
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  file(APPEND ${log} "$ ${ARGN}\n${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${rc}\n${out}")
  endif()
endfunction()
step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${OUT}/build -G Ninja -DCMAKE_BUILD_TYPE=Release
     -DLAUNCHER_TESTS=OFF -DLAUNCHER_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr -DSDL3_DIR=${SDL3_DIR})
step(${CMAKE_COMMAND} --build ${OUT}/build)
step(cpack --config ${OUT}/build/CPackConfig.cmake -B ${OUT})
file(GLOB deb ${OUT}/*.deb)
file(GLOB tgz ${OUT}/*.tar.gz)
step(dpkg-deb -x ${deb} ${OUT}/root)
step(tar -C ${OUT}/unpacked -xzf ${tgz})
file(WRITE ${OUT}/complete "")
