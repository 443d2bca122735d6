/*
 * Joins the system's CA bundle and one added CA file into a single text. The added CA is read
 * first, so a failure there returns before the system's bundle is looked for.
 */
#include "platform/TlsTrust.h"

#include "platform/FileIo.h"

#include <curl/curl.h>

namespace platform {

bool BuildTrustBundle(const TlsTrust& trust, std::string& bundle, std::string& error) {
    bundle.clear();
    if (trust.trustedCaFile.empty())
        return true;
    std::string extra;
    std::string readError;
    if (ReadWholeFile(trust.trustedCaFile, extra, readError) != ReadResult::Ok) {
        error = "certificato \"" + trust.trustedCaFile + "\" non leggibile" +
                (readError.empty() ? std::string() : ": " + readError);
        return false;
    }
    std::string systemPath = trust.systemCaBundle;
    if (systemPath.empty()) {
        CURL* easy = curl_easy_init();
        // The path belongs to the curl handle, so it is copied into systemPath before the cleanup
        // frees it.
        char* builtIn = nullptr;
        if (easy && curl_easy_getinfo(easy, CURLINFO_CAINFO, &builtIn) == CURLE_OK && builtIn)
            systemPath = builtIn;
        curl_easy_cleanup(easy);
    }
    // A machine without the system's bundle still trusts the CA it was given.
    if (systemPath.empty() || ReadWholeFile(systemPath, bundle, readError) != ReadResult::Ok)
        bundle.clear();
    // The newline keeps the two texts apart when the bundle does not end with one.
    bundle += "\n" + extra;
    return true;
}

} // namespace platform
