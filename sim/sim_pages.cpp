/*
 * Builds complete HTML documents by joining fixed markup with the embedded stylesheet. Demo pages
 * are looked up by path in a constant table and get a navigation header and the chat widget, while
 * the service pages get a plain shell around the caller's content. Nothing here keeps state.
 */
#include "sim_pages.h"

#include "sim_resources.h"

namespace velquor::sim {

namespace {

struct SitePage {
  const char* path;
  const char* title;
  const char* body;
};

// A new entry is served by its path at once, but the navigation links in DemoSitePage are written
// out by hand.
const SitePage kSitePages[] = {
    {"/", "首页 - 演示商城",
     "<h1>欢迎光临演示商城</h1><p>这是一个演示网站。浏览本站时，您会作为访客出现在客服控制台中。</p>"
     "<p>点击右下角的“在线咨询”，即可与客服对话。</p>"},
    {"/products.html", "产品介绍 - 演示商城",
     "<h1>产品介绍</h1><table><tr><th>产品</th><th>价格</th></tr><tr><td>标准版</td><td>¥199/年</td></tr>"
     "<tr><td>专业版</td><td>¥599/年</td></tr><tr><td>Enterprise</td><td>请咨询客服</td></tr></table>"},
    {"/about.html", "关于我们 - 演示商城",
     "<h1>关于我们</h1><p>演示商城成立于2010年，专注于为客户提供优质服务。</p>"},
    {"/contact.html", "联系我们 - 演示商城",
     "<h1>联系我们</h1><p>客服热线：400-000-0000（工作日 "
     "9:00-18:00）</p><p>也可以使用右下角的在线咨询。</p>"},
};

}  // namespace

// Title and body go in unchanged, so callers must escape any text in them first.
std::string PageShell(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title><style>" + std::string(resources::site_css) + "</style></head><body><main>" + body +
         "</main></body></html>";
}

std::string DemoSitePage(const std::string& path, bool* found) {
  for (const auto& page : kSitePages) {
    // Paths must match exactly; "/about" does not find "/about.html".
    if (path != page.path) continue;
    *found = true;
    return std::string("<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>") +
           page.title + "</title><style>" + std::string(resources::site_css) +
           "</style></head><body><header><a href=\"/\">首页</a><a href=\"/products.html\">产品介绍</a>"
           "<a href=\"/about.html\">关于我们</a><a href=\"/contact.html\">联系我们</a></header><main>" +
           page.body + "</main>" + std::string(resources::widget_html) + "</body></html>";
  }
  *found = false;
  // An empty string goes with found set to false, so callers should test the flag.
  return {};
}

std::string_view WidgetScript() {
  return resources::widget_js;
}

}  // namespace velquor::sim
