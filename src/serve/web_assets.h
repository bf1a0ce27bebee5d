// The files built into hymnes-serve (cmake/web_assets.cmake makes the table): the page and
// what it loads, served under their URL paths.
#ifndef HYMNES_WEB_ASSETS_H
#define HYMNES_WEB_ASSETS_H

#include <cstddef>
#include <string_view>

struct web_asset_bytes {
    const unsigned char* data;
    std::size_t size;
};

struct web_asset {
    const char* path; // "/index.html"
    const web_asset_bytes* bytes;
};

// Generated: WEB_ASSET_COUNT assets, then one of nullptrs.
extern const web_asset WEB_ASSETS[];
extern const std::size_t WEB_ASSET_COUNT;
// What the build adds to the page's script-src, with a leading space; empty without.
extern const char* const WEB_EXTRA_SCRIPT_SOURCES;

// The asset served at `path`, "/" being "/index.html"; nullptr when there is none.
const web_asset* find_web_asset(std::string_view path);

// The Content-Type of an asset, by the extension of its path.
const char* web_content_type(std::string_view path);

#endif
