# The packaged libwebrtc (libtgowt-dev) is built with its debug checks on: every
# target including its headers must see the same class layouts, so DCHECK_ALWAYS_ON
# is defined in every build type (Release adds -DNDEBUG).
find_package(tg_owt REQUIRED)
find_package(PkgConfig REQUIRED)
add_library(hv_webrtc INTERFACE)
target_link_libraries(hv_webrtc INTERFACE tg_owt::tg_owt)
target_compile_definitions(hv_webrtc INTERFACE DCHECK_ALWAYS_ON=1)
target_include_directories(hv_webrtc SYSTEM INTERFACE /usr/include/tg_owt)
target_compile_options(hv_webrtc INTERFACE -Wno-deprecated-declarations)
