#include "platform/CurlSetup.h"

namespace platform {

bool AppendCurlLines(CurlList& list, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        curl_slist* longer = curl_slist_append(list.get(), line.c_str());
        if (!longer)
            return false;
        if (!list)
            list.reset(longer); // later lines go to the end of the same list
    }
    return true;
}

CURLcode FirstRefusal(std::initializer_list<CURLcode> results) {
    for (CURLcode result : results)
        if (result != CURLE_OK)
            return result;
    return CURLE_OK;
}

CURLcode VerifyTlsServer(CURL* easy, const std::string& bundle) {
    // curl copies the blob's description; the bytes stay the caller's.
    curl_blob blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};
    return FirstRefusal({curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L),
                         curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L),
                         bundle.empty() ? CURLE_OK : curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob)});
}

} // namespace platform
