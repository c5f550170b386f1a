# Build time. Most of a build here is compiling sources that include the Qt and libwebrtc
# headers and linking some forty test programs against the 38 MB libwebrtc archive.
# Precompiled headers were measured and barely pay with GCC (a tenth of a source's time, less
# than building the 330 MB header costs for the smaller targets): the headers' templates are
# instantiated again in every source. Unity builds pay: a batch of sources parses those
# headers and emits their inline code once, not once per source.

# Unity builds: each target's sources are compiled HV_UNITY_BATCH to a compiler run. Sources
# that define a file-local name another source of their target defines too, or that include
# Xlib (whose macros None, Bool and Status break the Qt headers after them), are compiled on
# their own: hv_unity_apart in their folder's CMakeLists.txt names them.
option(HV_UNITY_BUILD "Compile each target's sources in batches (unity build)" OFF)
set(HV_UNITY_BATCH 8 CACHE STRING "Sources per compiler run in a unity build")
if(HV_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${HV_UNITY_BATCH})
  # Anonymous-namespace types of a batch's later sources: harmless there, and many.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

# hv_unity_apart(<source>...): sources of the current folder compiled on their own.
function(hv_unity_apart)
  set_property(SOURCE ${ARGN} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# lld links the test programs about three times faster than the default linker.
option(HV_LLD "Link with lld when it is installed" ON)
if(HV_LLD)
  find_program(HV_LLD_PROGRAM ld.lld)
  if(HV_LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Debug information: "full", or "lines" (line tables only: sanitizer reports and stack traces
# keep their files and lines, a debugger sees no local variables). Lines compile a quarter
# faster and link smaller programs; CI builds use them.
set(HV_DEBUG_INFO full CACHE STRING "Debug information: full or lines")
set_property(CACHE HV_DEBUG_INFO PROPERTY STRINGS full lines)
if(HV_DEBUG_INFO STREQUAL "lines")
  # After the build type's -g, so it wins.
  add_compile_options($<$<OR:$<CONFIG:Debug>,$<CONFIG:RelWithDebInfo>>:-g1>)
endif()

# ccache for developers who have it (CI starts with an empty cache: there it only costs).
option(HV_CCACHE "Compile through ccache when it is installed" ON)
if(HV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(HV_CCACHE_PROGRAM ccache)
  if(HV_CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${HV_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${HV_CCACHE_PROGRAM})
  endif()
endif()
