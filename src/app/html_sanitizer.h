#pragma once
// HTML that comes from outside (a visitor's file offer, transcripts the service sends) goes through here
// before any view shows it. Allow-list only: unknown elements are unwrapped, elements that carry code are
// dropped with their content, unknown attributes and style declarations are dropped, and URLs keep only
// harmless schemes.
#include <string>
#include <string_view>

namespace velquor {

// Takes an HTML fragment from outside in UTF-8 and returns a fragment that is shown, never obeyed: no
// script or event-handler attribute; links only to absolute http, https and mailto addresses (a relative
// one would resolve against the console's own page), the text of any other link kept; pictures only as
// data: URLs or from `serviceHost`, the service's own host (empty: data: only); style declarations only for
// colours, fonts, text decoration, alignment, non-negative margins and padding and borders, so that nothing
// leaves its message's box or loads from elsewhere. Never fails: input the parser cannot read gives "".
std::string SanitizeHtml(std::string_view html, std::string_view serviceHost = {});

// The operator's own HTML on its way to a visitor (a quick reply, a message that failed to go): relative
// links and pictures from any web address stay, since they are meant for the visitor's page. Code and
// style are cleaned as above.
std::string SanitizeOperatorHtml(std::string_view html);

}  // namespace velquor
