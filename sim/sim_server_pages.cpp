// Routes of the service's web pages the console opens (administration, history, member data, transfer,
// password help) and of the demo web site with its chat widget.
#include <map>

#include "sim_pages.h"
#include "sim_resources.h"
#include "sim_server.h"
#include "sim_server_detail.h"

namespace velquor::sim {

using nlohmann::json;
using namespace detail;

namespace {

// The body goes in as markup, so callers escape the values they insert. The status is left alone,
// and a caller that wants 403 or 404 sets it itself.
void Html(httplib::Response& res, const std::string& title, const std::string& body) {
  res.set_content(PageShell(title, body), "text/html; charset=utf-8");
}

}  // namespace

// The demo site takes the root and lower-case names directly below it: /about.html matches,
// /a/b.html and /page2.html do not.
std::vector<SimServer::Route> SimServer::PageRoutes() {
  return {
      {Route::Get, "/setting/session.php", &SimServer::AdminPage},
      {Route::Get, "/setting/nav.php", &SimServer::NavPage},
      {Route::Get, "/c/aguestoldchats.php", &SimServer::OldChatsPage},
      {Route::Get, "/c/atuserinfo.php", &SimServer::UserInfoPage},
      {Route::Get, "/c/atransfer.php", &SimServer::TransferPage},
      {Route::Get, "/reg/getpassword.php", &SimServer::PasswordPage},
      {Route::Get, R"(/|/[a-z]+\.html)", &SimServer::SitePage},
      {Route::Get, "/widget.js", &SimServer::SiteWidget},
  };
}

// On failure the 403 page is already written, so a caller that gets nullopt has to return without
// touching the reply. On success the account is returned by value and stays usable after the
// session ends.
std::optional<Account> SimServer::NeedSession(const httplib::Request& req, httplib::Response& res) {
  auto account = service_.SessionAccount(SessionOf(req));
  if (!account) {
    res.status = 403;
    Html(res, "请重新登录", "<h1>会话已过期</h1><p>请在客服控制台中重新登录。</p>");
  }
  return account;
}

void SimServer::AdminPage(const httplib::Request& req, httplib::Response& res) {
  auto account = NeedSession(req, res);
  if (!account) return;
  // The id is sent back as a cookie for the whole site, so the browser's later requests carry the
  // session by themselves.
  res.set_header("Set-Cookie", "PHPSESSID=" + SessionOf(req) + "; path=/; HttpOnly");
  Html(res, "管理控制台",
       "<h1>管理控制台</h1><p>" + EscapeHtml(account->name) + "（工号 " + EscapeHtml(account->login) +
           "，网站 " + EscapeHtml(account->site) +
           "）已登录。</p><p class=\"muted\">请从客服控制台的菜单打开各项功能。</p>");
}

// One address serves several pages: go picks the page, and a go that is not in the table gets 404.
void SimServer::NavPage(const httplib::Request& req, httplib::Response& res) {
  auto account = NeedSession(req, res);
  if (!account) return;
  Params q = ParseUrlEncoded(QueryOf(req));
  // Built on the first call and then shared by all requests, which only read it. Titles and bodies
  // are ready markup and are inserted unescaped.
  static const std::map<std::string, std::pair<std::string, std::string>> kNav = {
      {"tongji", {"访问统计", "<p>今日访客：128　今日对话：23　平均响应：18 秒</p>"}},
      {"style",
       {"获取代码",
        "<p>将下面的代码放入网站每个页面的 &lt;/body&gt; 之前：</p><pre>&lt;script "
        "src=\"/widget.js\"&gt;&lt;/script&gt;</pre>"}},
      {"msg", {"历史记录", "<p>暂无历史对话记录。</p>"}},
      {"kf",
       {"客服管理",
        "<table><tr><th>工号</th><th>姓名</th></tr><tr><td>1001</td><td>小李（管理员）</td></"
        "tr><tr><td>1002</td><td>小王</td></tr></table>"}},
      {"msgoff", {"留言管理", "<p>未读留言将显示在这里。</p>"}},
  };
  auto it = kNav.find(ParamValue(q, "go"));
  if (it == kNav.end()) {
    res.status = 404;
    Html(res, "页面不存在", "<h1>页面不存在</h1>");
    return;
  }
  // The site name comes from the session's account, so the notice names the operator's own site
  // whatever the query says.
  std::string extra = ParamValue(q, "action") == "generate"
                          ? "<p class=\"muted\">已为网站 " + EscapeHtml(account->site) + " 生成对话代码。</p>"
                          : "";
  Html(res, it->second.first, "<h1>" + it->second.first + "</h1>" + it->second.second + extra);
}

// The ids are turned into UTF-8 before they are used, because a query may hold GB18030 bytes and
// the visitor lookup and the page both work in UTF-8.
void SimServer::OldChatsPage(const httplib::Request& req, httplib::Response& res) {
  Params q = ParseUrlEncoded(QueryOf(req));
  json info = service_.VisitorInfo(Readable(ParamValue(q, "vid")));
  std::string body = "<h1>历史对话</h1><p>访客编号：" + EscapeHtml(Readable(ParamValue(q, "gid"))) + "</p>";
  // A null result and a visitor without a single line end in the same notice.
  if (info.is_null() || info["transcript"].empty()) {
    body += "<p class=\"muted\">该访客没有历史对话。</p>";
  } else {
    // Names and messages are both escaped, so markup inside a stored message shows as text on this
    // page.
    for (const auto& l : info["transcript"])
      body += "<p><b>" + EscapeHtml(l["name"].get<std::string>()) + "：</b>" +
              EscapeHtml(l["html"].get<std::string>()) + "</p>";
  }
  Html(res, "历史对话", body);
}

// Nothing is looked up: the page repeats the gid and gex of its own query. They are decoded first
// and escaped second, so the escaping works on the text that is shown.
void SimServer::UserInfoPage(const httplib::Request& req, httplib::Response& res) {
  if (!NeedSession(req, res)) return;
  Params q = ParseUrlEncoded(QueryOf(req));
  Html(res, "会员资料",
       "<h1>会员资料</h1><table><tr><th>会员编号</th><td>" + EscapeHtml(Readable(ParamValue(q, "gid"))) +
           "</td></tr><tr><th>附加信息</th><td>" + EscapeHtml(Readable(ParamValue(q, "gex"))) +
           "</td></tr><tr><th>会员等级</th><td>普通会员</td></tr></table>");
}

// Without "to": the operators the chat can go to. With it: the transfer, and a page that closes itself.
void SimServer::TransferPage(const httplib::Request& req, httplib::Response& res) {
  // The session is checked ahead of both uses of the page, so neither the list nor a transfer runs
  // without one.
  if (!NeedSession(req, res)) return;
  Params q = ParseUrlEncoded(QueryOf(req));
  std::string sid = SessionOf(req), vid = Readable(ParamValue(q, "vid")),
              rid = Readable(ParamValue(q, "rid"));
  std::string to = Readable(ParamValue(q, "to"));
  if (!to.empty()) {
    std::string error;
    // The error text is shown only when Transfer returns false. It is escaped like request data.
    if (service_.Transfer(sid, vid, to, &error))
      Html(res, "转接成功", std::string(resources::transfer_done_html));
    else
      Html(res, "转接失败", "<h1>转接失败</h1><p>" + EscapeHtml(error) + "</p>");
    return;
  }
  auto others = service_.OtherOperators(sid);
  std::string body = "<h1>转接对话</h1>";
  if (others.empty()) body += "<p class=\"muted\">没有其他在线客服。</p>";
  // Each link leads back to this page with the same chat and a value for to, so a click runs the
  // branch above. The values are percent-encoded so that a character such as & in one of them
  // cannot split the query.
  for (const auto& [opid, name] : others)
    body += "<p><a class=\"btn\" href=\"/c/atransfer.php?PHPSESSID=" + PercentEncode(sid) +
            "&vid=" + PercentEncode(vid) + "&rid=" + PercentEncode(rid) + "&to=" + PercentEncode(opid) +
            "\">转给 " + EscapeHtml(name) + "</a></p>";
  Html(res, "转接对话", body);
}

// No session is asked for, since someone who lost the password cannot log in.
void SimServer::PasswordPage(const httplib::Request&, httplib::Response& res) {
  Html(res, "找回密码", std::string(resources::getpassword_html));
}

void SimServer::SitePage(const httplib::Request& req, httplib::Response& res) {
  bool found = false;
  // Whether the page exists comes back in found, so the text itself is not used to tell a missing
  // page.
  std::string page = DemoSitePage(req.path, &found);
  if (!found) {
    res.status = 404;
    return;
  }
  res.set_content(page, "text/html; charset=utf-8");
}

void SimServer::SiteWidget(const httplib::Request&, httplib::Response& res) {
  res.set_content(std::string(WidgetScript()), "application/javascript; charset=utf-8");
}

}  // namespace velquor::sim
