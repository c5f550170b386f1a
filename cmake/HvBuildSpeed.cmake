# Build time. Most of a build here is compiling sources that include the Qt and libwebrtc
# headers and linking some forty test programs against the 38 MB libwebrtc archive.
# Precompiled headers were measured and do not pay with GCC: the headers' templates are
# instantiated again in every source, and loading the 200-430 MB headers costs as much as
# the parsing saved.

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
