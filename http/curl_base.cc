#include "http/curl_base.h"

#include <curl/curl.h>

#include "core/error_pair.h"

// The certificate failure code the command recognises is libcurl's own.
static_assert(kEcCurlPeerFailedVerification == CURLE_PEER_FAILED_VERIFICATION);

CCurlBase::CCurlBase(CurlListener* listener, CCurlWorkshop* engine)
    : listener_(listener), engine_(engine) {}

CCurlBase::~CCurlBase() = default;
