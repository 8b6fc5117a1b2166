#pragma once
// The entity decoding a detector's description text gets on its way in.
#include <string>

// "&amp;", "&nbsp;", "&lt;" and "&gt;" decoded in this order, each left to right.
std::string DecodeHtmlEntities(const std::string& text);
