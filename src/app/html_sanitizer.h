#pragma once
// HTML that comes from outside (a visitor's file offer, transcripts the service sends) goes through here
// before any view shows it. Allow-list only: unknown elements are unwrapped, elements that carry code are
// dropped with their content, unknown attributes are dropped, and URLs keep only harmless schemes.
#include <string>
#include <string_view>

namespace velquor {

// Takes an HTML fragment in UTF-8 and returns a fragment without script, event-handler attributes or
// javascript: (or any other non-web) URLs. Never fails: input the parser cannot read gives "".
std::string SanitizeHtml(std::string_view html);

}  // namespace velquor
