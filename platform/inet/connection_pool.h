// The pool of the process: kept-alive connections and name look-ups that outlive the
// handles whose requests made them, as the handheld's HTTP stack keeps them.
#pragma once

#include <curl/curl.h>

namespace tarvik::inet {

// The share object every transfer joins, or null when libcurl could not make one; the
// transfers then keep connections only within their own session, as they did before.
CURLSH* ConnectionPool();

}  // namespace tarvik::inet
