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
