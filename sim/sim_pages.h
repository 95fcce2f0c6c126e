// HTML of the simulator: the demo web site with its chat widget, and the service pages the console opens.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velquor::sim {

std::string PageShell(const std::string& title, const std::string& body);
std::string DemoSitePage(const std::string& path, bool* found);
std::string_view WidgetScript();

}  // namespace velquor::sim
