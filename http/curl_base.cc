#include "http/curl_base.h"

CCurlBase::CCurlBase(CurlListener* listener, CCurlWorkshop* engine)
    : listener_(listener), engine_(engine) {}

CCurlBase::~CCurlBase() = default;
