#include "platform/inet/connection_pool.h"

#include <pthread.h>

#include "platform/inet/curl_owners.h"

namespace tarvik::inet {
namespace {

// One lock for each kind of data that libcurl shares, as its share interface asks. POSIX
// locks report failure by value, so nothing can throw out of libcurl's callbacks.
pthread_mutex_t gLocks[CURL_LOCK_DATA_LAST];

void Lock(CURL*, curl_lock_data data, curl_lock_access, void*) {
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) pthread_mutex_lock(&gLocks[data]);
}

void Unlock(CURL*, curl_lock_data data, void*) {
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) pthread_mutex_unlock(&gLocks[data]);
}

CURLSH* MakePool() {
  for (pthread_mutex_t& lock : gLocks) pthread_mutex_init(&lock, nullptr);
  UniqueCurlShare share(curl_share_init());
  if (!share) return nullptr;
  const bool ready = curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Lock) == CURLSHE_OK &&
                     curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Unlock) == CURLSHE_OK &&
                     curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
                     curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
  return ready ? share.release() : nullptr;
}

}  // namespace

CURLSH* ConnectionPool() {
  // Made by the first transfer and never freed: the system closes its idle sockets at exit.
  static CURLSH* const pool = MakePool();
  return pool;
}

}  // namespace tarvik::inet
