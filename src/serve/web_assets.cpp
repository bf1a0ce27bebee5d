/*
 * Looks up the built-in files by their exact URL path and tells their content type from the end of
 * that path.
 */
#include "web_assets.h"

#include <cstring>

const web_asset* find_web_asset(std::string_view path) {
    if (path == "/") {
        path = "/index.html";
    }
    // The bound leaves out the closing entry of nullptrs, whose path must not be compared.
    for (std::size_t i = 0; i < WEB_ASSET_COUNT; ++i) {
        if (path == WEB_ASSETS[i].path) {
            return &WEB_ASSETS[i];
        }
    }
    return nullptr;
}

const char* web_content_type(std::string_view path) {
    static const struct {
        const char* extension;
        const char* type;
    } TYPES[] = {{".html", "text/html; charset=utf-8"},
                 {".css", "text/css; charset=utf-8"},
                 {".js", "text/javascript; charset=utf-8"},
                 {".mjs", "text/javascript; charset=utf-8"},
                 {".json", "application/json"},
                 {".map", "application/json"},
                 {".svg", "image/svg+xml"},
                 {".png", "image/png"},
                 {".ico", "image/x-icon"},
                 {".wasm", "application/wasm"},
                 {".txt", "text/plain; charset=utf-8"}};
    for (const auto& known : TYPES) {
        std::size_t length = std::strlen(known.extension);
        // The length is tested first: with "/a" and ".html" the subtraction would wrap around and
        // substr would throw.
        if (path.size() >= length && path.substr(path.size() - length) == known.extension) {
            return known.type;
        }
    }
    return "application/octet-stream";
}
