// A library that looks like libcurl to the loader but for one function, curl_multi_wakeup: only
// the names matter, nothing here is ever called.
extern "C" {
void curl_global_init() {}
void curl_free() {}
void curl_easy_init() {}
void curl_easy_cleanup() {}
void curl_easy_setopt() {}
void curl_easy_getinfo() {}
void curl_multi_init() {}
void curl_multi_cleanup() {}
void curl_multi_add_handle() {}
void curl_multi_remove_handle() {}
void curl_multi_perform() {}
void curl_multi_poll() {}
void curl_multi_info_read() {}
void curl_url() {}
void curl_url_cleanup() {}
void curl_url_set() {}
void curl_url_get() {}
}
