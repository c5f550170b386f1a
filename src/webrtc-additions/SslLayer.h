#pragma once
// libwebrtc's TLS layer, set up once for the process.
#include <openssl/crypto.h>
#include <rtc_base/ssl_adapter.h>

namespace hv {

// Sets up the TLS layer with OpenSSL's own clean-up at process exit turned off: threads that
// end after main returns (libwebrtc's, a queue that ended on its own thread) free their OpenSSL
// thread state as they end, and after that clean-up they crashed the process on its way out.
// The explicit rtc::CleanupSSL at quitting stays as it is.
inline void initializeSslLayer() {
    // Only the first initialisation of the process takes options: this comes before any other.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    rtc::InitializeSSL();
}

}  // namespace hv
