#include "sim_pages.h"

namespace velquor::sim {

namespace {

const char* kStyle = R"CSS(
body{font-family:"Noto Sans CJK SC","WenQuanYi Zen Hei",sans-serif;margin:0;color:#222;background:#f6f7f9}
header{background:#2d6cdf;color:#fff;padding:12px 24px}header a{color:#fff;margin-right:16px;text-decoration:none}
main{max-width:760px;margin:24px auto;background:#fff;padding:20px 28px;border-radius:6px;box-shadow:0 1px 3px #0002}
h1{font-size:22px}table{border-collapse:collapse;width:100%}td,th{border-bottom:1px solid #ddd;padding:6px;text-align:left}
.btn{display:inline-block;background:#2d6cdf;color:#fff;border:0;border-radius:4px;padding:6px 14px;cursor:pointer;text-decoration:none}
.muted{color:#888}
#vq{position:fixed;right:20px;bottom:20px;width:320px;background:#fff;border:1px solid #2d6cdf;border-radius:6px;box-shadow:0 2px 8px #0003}
#vq h2{margin:0;font-size:15px;background:#2d6cdf;color:#fff;padding:8px 10px;border-radius:5px 5px 0 0}
#vq-log{height:220px;overflow-y:auto;padding:8px;font-size:14px}#vq-log div{white-space:pre-wrap}
#vq-log .me{color:#2d6cdf}#vq-log .op{color:#0a7a3a}#vq-log .ev{color:#888;font-size:12px}
#vq-bar{display:flex;gap:4px;padding:6px;border-top:1px solid #ddd}#vq-bar input{flex:1}
#vq-status{font-size:12px;color:#888;padding:0 8px 6px}
)CSS";

struct SitePage {
  const char* path;
  const char* title;
  const char* body;
};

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

std::string PageShell(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title><style>" + kStyle + "</style></head><body><main>" + body + "</main></body></html>";
}

std::string DemoSitePage(const std::string& path, bool* found) {
  for (const auto& page : kSitePages) {
    if (path != page.path) continue;
    *found = true;
    return std::string("<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>") +
           page.title + "</title><style>" + kStyle +
           "</style></head><body><header><a href=\"/\">首页</a><a href=\"/products.html\">产品介绍</a>"
           "<a href=\"/about.html\">关于我们</a><a href=\"/contact.html\">联系我们</a></header><main>" +
           page.body +
           "</main>"
           "<div id=\"vq\"><h2>在线咨询</h2><div id=\"vq-log\"></div><div id=\"vq-status\">正在连接…</div>"
           "<div id=\"vq-bar\"><input id=\"vq-input\" maxlength=\"500\" placeholder=\"请输入您的问题\">"
           "<button class=\"btn\" id=\"vq-send\">发送</button></div>"
           "<div id=\"vq-bar2\" style=\"padding:0 6px 6px\"><button class=\"btn\" "
           "id=\"vq-end\">结束对话</button></div>"
           "</div><script src=\"/widget.js\"></script></body></html>";
  }
  *found = false;
  return {};
}

const std::string& WidgetScript() {
  static const std::string script = R"JS(
(function () {
  'use strict';
  var vid = localStorage.getItem('velquor_vid') || '';
  var after = 0, state = 'browsing', stopped = false, typingTimer = null, lastPreview = '';
  var log = document.getElementById('vq-log'), status = document.getElementById('vq-status');
  var input = document.getElementById('vq-input');
  var autotest = /[?&]autotest=1/.test(location.search);
  var trace = [];

  function line(cls, who, text) {
    var div = document.createElement('div');
    div.className = cls;
    div.textContent = (who ? who + '：' : '') + text;
    log.appendChild(div);
    log.scrollTop = log.scrollHeight;
    trace.push(cls + ':' + div.textContent);
  }
  function link(text, url) {
    var div = document.createElement('div'), a = document.createElement('a');
    div.className = 'op';
    a.href = url; a.textContent = text; a.setAttribute('download', '');
    div.appendChild(a); log.appendChild(div);
    trace.push('file:' + text);
  }
  // Operator messages are HTML from the console's editor; the widget shows their text only, with the line
  // breaks and blocks of the HTML as line breaks.
  function textOf(html) {
    var body = new DOMParser().parseFromString(html, 'text/html').body;
    body.querySelectorAll('br').forEach(function (e) { e.replaceWith('\n'); });
    body.querySelectorAll('div,p').forEach(function (e) { if (e.previousSibling) e.before('\n'); });
    return body.textContent;
  }
  function post(path, body) {
    body.vid = vid;
    return fetch(path, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)})
      .then(function (r) { return r.json(); });
  }
  function setState(s) {
    state = s;
    var texts = {browsing: '输入问题后点击“发送”即可请求对话', calling: '正在等待客服接入…',
                 invited: '客服邀请您对话，发送消息即可开始', chatting: '对话中', left: '已离开'};
    status.textContent = texts[s] || s;
    document.body.setAttribute('data-vq-state', s);
  }
  function handle(e) {
    if (e.type === 'msg') { line('op', e.opname, textOf(e.html)); }
    else if (e.type === 'typing') { status.textContent = e.on ? '客服正在输入…' : '对话中'; }
    else if (e.type === 'chat') { line('ev', '', (e.transfer ? '对话已转接给客服 ' : '客服 ') + e.opname + (e.transfer ? '' : ' 已接入对话')); }
    else if (e.type === 'end') { line('ev', '', '对话已结束'); }
    else if (e.type === 'file') { link('客服发送了文件：' + e.name, e.url); }
    else if (e.type === 'invite') { line('ev', '', '客服 ' + e.opname + ' 邀请您对话'); }
    else if (e.type === 'refused') { line('ev', '', e.text); }
  }
  function poll() {
    if (stopped) return;
    fetch('/v/poll?vid=' + encodeURIComponent(vid) + '&after=' + after)
      .then(function (r) { return r.json(); })
      .then(function (j) {
        if (j.error) { return hello(); }
        j.events.forEach(function (e) { after = e.seq; handle(e); });
        setState(j.state);
        if (autotest) step();
        poll();
      })
      .catch(function () { setTimeout(poll, 2000); });
  }
  function hello() {
    return post('/v/hello', {pageUrl: location.href, pageTitle: document.title, referUrl: document.referrer})
      .then(function (r) {
        vid = r.vid; after = r.after; localStorage.setItem('velquor_vid', vid);
        document.body.setAttribute('data-vq-vid', vid);
        setState(r.state); poll();
        if (autotest) step();
      });
  }
  function send() {
    var text = input.value.trim();
    if (!text) return;
    input.value = ''; lastPreview = '';
    if (state === 'chatting') {
      post('/v/msg', {msg: text}).then(function () { line('me', '我', text); });
    } else {
      post('/v/call', {question: text}).then(function (r) {
        if (r.ok) { line('me', '我', text); setState(r.state || 'calling'); }
      });
    }
  }
  input.addEventListener('input', function () {
    if (state !== 'chatting') return;
    clearTimeout(typingTimer);
    typingTimer = setTimeout(function () {
      if (input.value !== lastPreview) { lastPreview = input.value; post('/v/typing', {text: input.value}); }
    }, 300);
  });
  input.addEventListener('keydown', function (e) { if (e.key === 'Enter') send(); });
  document.getElementById('vq-send').addEventListener('click', send);
  document.getElementById('vq-end').addEventListener('click', function () { post('/v/end', {}); });

  // Scripted run for the headless-browser check: ask, preview, send, then report what arrived.
  var stage = 0;
  function step() {
    if (stage === 0 && state === 'browsing') { stage = 1; input.value = '浏览器自动测试：请问怎么收费？'; send(); }
    else if (stage === 1 && state === 'chatting') {
      stage = 2; input.value = '正在输入的预览';
      input.dispatchEvent(new Event('input'));
      setTimeout(function () { input.value = 'Hello from the browser, 你好'; send(); }, 800);
    } else if (stage === 2 && trace.some(function (t) { return t.indexOf('file:') === 0; })) {
      stage = 3; post('/v/report', {trace: trace});
    }
  }
  hello();
})();
)JS";
  return script;
}

}  // namespace velquor::sim
