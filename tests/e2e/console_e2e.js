// Black-box run of the operator console against the simulator: the real velquor binary under the X display
// of $DISPLAY, operated with xdotool clicks and keys; the visitor is the simulator's own web page in
// headless Chromium driven by Playwright. Checks are made on what the peer saw: the simulator's request log,
// the visitor's inbox, the files it received, the page, and screenshots.
//
// Usage: node console_e2e.js SIM_BINARY VELQUOR_BINARY WORK_DIR
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');
const {
  log, sleep, waitFor, run, startProcess, stopAll, findWindow, windowGeometry, click, key, type, paste, xdo,
  setShotDir, screenshot, changedShare, brightness, Sim, runDriver,
} = require('./lib');

const [simBinary, consoleBinary, workDir] = process.argv.slice(2);
if (!simBinary || !consoleBinary || !workDir) {
  console.error('usage: node console_e2e.js SIM_BINARY VELQUOR_BINARY WORK_DIR');
  process.exit(2);
}
const chromiumPath = process.env.VELQUOR_E2E_CHROMIUM || '/usr/bin/chromium';

// Layout of the console window as it is built (client-area pixels from its top-left corner). Each offset
// below is checked by what the click does at the simulator.
const layout = {
  toolBar: 34, // pnlhead
  listFilter: 23, // the filter box over the visitor list, with the gap under it
  listHeader: 20, // the visitor list's header
  groupTree: 173, // vstVisitorGroup's width
  listPane: 360, // the visitor list pane's height
  quickPane: 151, // pnlQuick's width once the detail pane is as wide as its tabs
  chatPane: 421, // pnldetailleft's width, likewise
  inputBar: 26, // pnlinputbar's height
  faqFilter: 22, // the filter box over the quick-reply tree
  barButtonWidth: 0, // measured from the first click below
};

let browser = null;
let consoleProcess = null;
const results = [];

function check(condition, text) {
  if (!condition) throw new Error(`check failed: ${text}`);
  results.push(text);
  log(`ok: ${text}`);
}

async function step(name, fn) {
  log(`-- ${name}`);
  await fn();
}

function writeProfile(root) {
  const app = path.join(root, 'app');
  const home = path.join(root, 'home');
  for (const dir of [app, path.join(home, '.config'), path.join(home, '.local', 'share')]) {
    fs.mkdirSync(dir, { recursive: true });
  }
  // The operator remembered and logged in automatically; the console protects the password at its first save.
  fs.writeFileSync(
    path.join(app, 'velquor.ini'),
    '[general]\r\nFirstRun=0\r\nRememberPass=1\r\nAutoLogin=1\r\nAutoLoginSite=demo\r\n' +
      'AutoLoginUser=1001\r\nAutoLoginPass=demo123\r\n',
  );
  const tmp = path.join(root, 'tmp');
  fs.mkdirSync(tmp, { recursive: true });
  return { app, home, tmp };
}

function writeSimData(dir) {
  fs.mkdirSync(dir, { recursive: true });
  // One quick reply at the top of the tree, so that its row is the tree's first.
  fs.writeFileSync(
    path.join(dir, 'faq_demo_1001.xml'),
    '<?xml version="1.0" encoding="UTF-8"?><root>' +
      '<i n="营业时间">我们的营业时间是每天 9:00-18:00，欢迎随时咨询。</i>' +
      '<c n="其他"><i n="再见">感谢您的咨询，再见！</i></c></root>',
  );
}

async function startSim(dataDir) {
  const out = path.join(workDir, 'sim.log');
  const sim = startProcess('velquor-sim', simBinary, ['--port', '0', '--data', dataDir, '--push-hold', '5'], {}, out);
  const base = await waitFor('the simulator to listen', () => {
    const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(fs.readFileSync(out, 'utf8'));
    if (!m && sim.exitInfo) throw new Error(`velquor-sim exited: ${JSON.stringify(sim.exitInfo)}`);
    return m && m[1];
  }, 10000);
  log(`simulator at ${base}`);
  return new Sim(base);
}

async function consoleSession(sim) {
  const sessions = (await sim.get('/_sim/sessions')).sessions;
  return sessions.find((s) => s.login === '1001');
}

// The console has taken every event queued for it (its next poll acknowledged them).
async function consoleCaughtUp(sim, what) {
  await waitFor(`the console to receive ${what}`, async () => {
    const s = await consoleSession(sim);
    return s && s.pending === 0;
  }, 20000);
}

// The editor's HTML for one typed line: the text, or the text in the editor's one block; nothing else.
function cleanMessage(html, text) {
  return html === text || html === `<div>${text}</div>`;
}

function textOf(html) {
  return String(html).replace(/<[^>]*>/g, '').replace(/&nbsp;/g, ' ').replace(/&amp;/g, '&')
    .replace(/&lt;/g, '<').replace(/&gt;/g, '>').trim();
}

// ================================================================ typed line breaks and typing notices
// The chat with `vid` is open in the console and its editor is empty; both leave it so.

async function typingNotices(sim) {
  return (await sim.requests('/c/atyping.php')).map((r) => r.params.istyping);
}

// Waits until the console has sent `count` more typing notices than `before` and a little longer, then
// returns the new ones (so that an extra notice is seen, not missed).
async function newTypingNotices(sim, before, count) {
  if (count > 0) {
    await waitFor(`${count} typing notice(s)`, async () => (await typingNotices(sim)).length >= before.length + count);
  }
  await sleep(1500);
  return (await typingNotices(sim)).slice(before.length);
}

async function lineBreakSteps(ctx) {
  const { sim, page, vid, editor } = ctx;
  await step('a Shift+Enter line break reaches the visitor as a line break', async () => {
    const e = editor();
    await click(e.x, e.y);
    await paste('第一行');
    await key('shift+Return');
    await paste('第二行');
    await key('Return');
    const sent = await sim.waitRequest('the two-line message', '/c/asendmsg.php',
      (r) => (r.params.msg || '').includes('第二行'));
    check(/第一行<br\s*\/?>第二行/.test(sent.params.msg), `the line break goes as <br> (${JSON.stringify(sent.params.msg)})`);
    await page.waitForFunction(() => document.getElementById('vq-log').textContent.includes('第二行'));
    const shown = await page.evaluate(() => {
      const lines = document.querySelectorAll('#vq-log .op');
      return lines[lines.length - 1].innerText;
    });
    check(/第一行\n第二行/.test(shown), `the visitor sees two lines (${JSON.stringify(shown)})`);
  });
}

async function typingNoticeSteps(ctx) {
  const { sim, vid, editor, sendButton } = ctx;
  for (const way of ['Enter', '发送']) {
    await step(`typing notices around a message sent with ${way}`, async () => {
      const e = editor();
      await click(e.x, e.y);
      let before = await typingNotices(sim);
      await key('a');
      check(JSON.stringify(await newTypingNotices(sim, before, 1)) === '["1"]', `one istyping=1 for the first character (${way})`);
      before = await typingNotices(sim);
      const messages = (await sim.requests('/c/asendmsg.php')).length;
      if (way === 'Enter') {
        await key('Return');
      } else {
        const b = sendButton();
        await click(b.x, b.y);
      }
      await waitFor('the message', async () => (await sim.requests('/c/asendmsg.php')).length > messages);
      check(JSON.stringify(await newTypingNotices(sim, before, 0)) === '[]', `no typing notice right after the send (${way})`);
      await click(e.x, e.y);
      before = await typingNotices(sim);
      await key('b');
      check(JSON.stringify(await newTypingNotices(sim, before, 1)) === '["1"]', `typing again sends one istyping=1 (${way})`);
      before = await typingNotices(sim);
      await key('BackSpace');
      check(JSON.stringify(await newTypingNotices(sim, before, 1)) === '["0"]', `emptying sends one istyping=0 (${way})`);
      const last = (await sim.requests('/c/atyping.php')).slice(-1)[0];
      const chat = (await sim.get(`/_sim/visitors/${encodeURIComponent(vid)}`));
      check(last.params.sessionid === chat.sessionid, `the notices are for the open chat (${vid})`);
    });
  }
}

// ================================================================ end of the chat input steps

async function main() {
  const shots = path.join(workDir, 'screenshots');
  fs.rmSync(workDir, { recursive: true, force: true });
  fs.mkdirSync(shots, { recursive: true });
  setShotDir(shots);
  if (!process.env.DISPLAY) throw new Error('no DISPLAY');

  writeSimData(path.join(workDir, 'simdata'));
  const sim = await startSim(path.join(workDir, 'simdata'));
  const profile = writeProfile(path.join(workDir, 'profile'));
  const sendFile = path.join(workDir, '价目表.txt');
  fs.writeFileSync(sendFile, '标准版 199 元/年\n专业版 599 元/年\n');

  // ---------------------------------------------------------------- login
  await step('console logs in by itself', async () => {
    const env = {
      ...process.env,
      HOME: profile.home,
      XDG_CONFIG_HOME: path.join(profile.home, '.config'),
      XDG_DATA_HOME: path.join(profile.home, '.local', 'share'),
      VELQUOR_HOME: profile.app,
      VELQUOR_SERVER_URL: sim.base,
      // Its own temporary folder: captures land there, and the one-console-per-operator check does not
      // see consoles of other runs on this machine.
      TMPDIR: profile.tmp,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      QT_QPA_PLATFORM: 'xcb',
      LANG: 'C.UTF-8',
    };
    // Without a runtime folder the console's private temporary folder (captures) is made in TMPDIR.
    delete env.XDG_RUNTIME_DIR;
    consoleProcess = startProcess('velquor', consoleBinary, [], { env }, path.join(workDir, 'velquor.out'));
    const login = await sim.waitRequest('the login request', '/c/alogin.php',
      (r) => r.params.action === 'login', 30000);
    check(login.params.site === 'demo' && login.params.user === '1001', 'login request for demo/1001');
  });

  const win = await waitFor('the console window', () => findWindow('^1001 - '), 30000);
  await sleep(300);
  let g = windowGeometry(win);
  log(`console window ${win} at ${g.x},${g.y} ${g.width}x${g.height}`);
  await sim.waitRequest('the visitor list request', '/c/avisitorlist.php', () => true, 20000);
  await sim.waitRequest('the quick-reply download', '/faq/demo_1001_1.xml', () => true, 20000).catch(() => null);
  await sleep(2500); // the web views load their first pages
  const shotConsole = screenshot('console-logged-in');
  // The tool bar and the status bar are drawn (light panels, not the black of an unpainted window).
  const toolBarLight = brightness(shotConsole, { x: g.x, y: g.y, width: g.width, height: layout.toolBar });
  const statusBarLight = brightness(shotConsole, { x: g.x, y: g.y + g.height - 18, width: g.width, height: 14 });
  check(toolBarLight > 0.5 && statusBarLight > 0.5,
    `the tool bar and the status bar are drawn (brightness ${toolBarLight.toFixed(2)}, ${statusBarLight.toFixed(2)})`);

  // ---------------------------------------------------------------- visitor
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu'],
    timeout: 30000,
  });
  const page = await browser.newPage();
  page.setDefaultTimeout(15000);
  let vid = '';
  await step('a visitor opens the site', async () => {
    await page.goto(`${sim.base}/products.html`);
    vid = await waitFor('the page to register its visitor', () => page.getAttribute('body', 'data-vq-vid'));
    log(`visitor ${vid}`);
    await consoleCaughtUp(sim, 'the new visitor');
    await sleep(1500);
    const shot = screenshot('visitor-appears');
    const list = { x: layout.groupTree + 10, y: layout.toolBar + layout.listFilter + layout.listHeader, width: g.width - layout.groupTree - 20, height: 24 };
    check(changedShare(shotConsole, shot, { x: g.x + list.x, y: g.y + list.y, width: list.width, height: list.height }) > 0.01,
      'the visitor list shows a new row');
  });

  await step('the visitor asks for a chat in Chinese', async () => {
    await page.fill('#vq-input', '你好，请问专业版怎么收费？');
    await page.click('#vq-send');
    await waitFor('the calling state', async () => (await page.getAttribute('body', 'data-vq-state')) === 'calling');
    await consoleCaughtUp(sim, 'the chat request');
    await sleep(1000);
    screenshot('chat-requested');
  });

  await step('the operator accepts by double-clicking the row', async () => {
    const rowY = g.y + layout.toolBar + layout.listFilter + layout.listHeader + 12;
    await click(g.x + layout.groupTree + 150, rowY, { double: true });
    const accept = await sim.waitRequest('the accept request', '/c/arequest.php', (r) => r.params.action === 'accept');
    check(Boolean(accept), 'accept request sent');
    await sim.waitInbox('the visitor to be told of the operator', vid, (e) => e.type === 'chat');
    await page.waitForFunction(() => document.getElementById('vq-log').textContent.includes('已接入对话'));
    check(true, 'the page shows the operator joined');
    await sleep(1500);
    screenshot('chat-accepted');
  });

  const editor = () => ({
    x: g.x + layout.quickPane + layout.chatPane / 2,
    y: g.y + g.height - 22 - 40,
  });

  await step('the operator writes in Chinese and presses Enter', async () => {
    const e = editor();
    await click(e.x, e.y);
    await paste('您好，专业版每年599元。');
    await key('Return');
    const sent = await sim.waitRequest('the message request', '/c/asendmsg.php',
      (r) => textOf(r.params.msg || '').includes('专业版每年599元'));
    check(sent.params.vid === vid, 'message goes to the visitor');
    check(cleanMessage(sent.params.msg, '您好，专业版每年599元。'), `message is the typed text (${JSON.stringify(sent.params.msg)})`);
    const got = await sim.waitInbox('the message in the visitor inbox', vid, (ev) => ev.type === 'msg');
    check(textOf(got.html) === '您好，专业版每年599元。', `visitor receives the text (${JSON.stringify(got.html)})`);
    await page.waitForFunction(() => document.getElementById('vq-log').textContent.includes('专业版每年599元'));
    screenshot('operator-message');
  });

  await step('a message the service never takes keeps its notice, and 重发 delivers it once', async () => {
    const text = '发票已寄出，请查收。';
    const attempts = async () =>
      (await sim.requests('/c/asendmsg.php')).filter((r) => textOf(r.params.msg || '').includes('发票已寄出')).length;
    // More than one: the HTTP library itself reconnects once when a kept-alive connection dies unanswered.
    await sim.post('/_sim/faults', { path: '/c/asendmsg.php', close: true, count: 3 });
    const e = editor();
    await click(e.x, e.y);
    await paste(text);
    await key('Return');
    // A connection closed without a reply ends the exchange at once (no retry could tell whether the
    // service took it): the failure notice with its 重发 link follows.
    await waitFor('the attempt of the message', async () => (await attempts()) >= 1, 15000);
    await sleep(2000);
    screenshot('message-failed');
    await sim.post('/_sim/faults/clear');
    const inboxHas = async () =>
      (await sim.inbox(vid)).filter((ev) => ev.type === 'msg' && textOf(ev.html).includes('发票已寄出')).length;
    check((await inboxHas()) === 0, 'the failed message did not reach the visitor');
    await key('ctrl+shift+r');
    await sim.waitInbox('the resent message', vid, (ev) => ev.type === 'msg' && textOf(ev.html) === text);
    await page.waitForFunction(() => document.getElementById('vq-log').textContent.includes('发票已寄出'));
    check(true, '重发 delivers the message to the visitor');
    // The link is spent: a second 重发 sends nothing.
    const before = await attempts();
    await key('ctrl+shift+r');
    await sleep(2500);
    check((await attempts()) === before && (await inboxHas()) === 1, 'a second 重发 sends nothing');
    screenshot('message-resent');
  });

  await step('the visitor answers in Chinese', async () => {
    const before = screenshot('before-visitor-message');
    await page.fill('#vq-input', '好的，谢谢！我想要发票 <b>&');
    await page.click('#vq-send');
    const posted = await sim.waitRequest('the visitor message at the service', '/v/msg',
      (r) => r.json && r.json.vid === vid);
    check(posted.json.msg === '好的，谢谢！我想要发票 <b>&', 'the visitor message reaches the service in Chinese');
    await consoleCaughtUp(sim, 'the visitor message');
    await sleep(1500);
    const after = screenshot('visitor-message');
    const transcript = { x: g.x + layout.quickPane + 10, y: g.y + layout.toolBar + layout.listPane + 5, width: layout.chatPane - 30, height: 150 };
    check(changedShare(before, after, transcript) > 0.002, 'the transcript shows the visitor message');
  });

  if (process.env.VELQUOR_E2E_FIRST_SLICE) return;

  {
    const sendButton = () => ({ x: g.x + layout.quickPane + layout.chatPane - 53, y: g.y + g.height - 123 });
    const ctx = { sim, page, vid, editor, sendButton };
    await lineBreakSteps(ctx);
    await typingNoticeSteps(ctx);
  }

  // Buttons of the input bar under the transcript, from the left: 截图, 文件, 转接, 备注.
  const barButton = (index) => ({ x: g.x + layout.quickPane + 36 + 70 * index, y: g.y + g.height - 123 });

  await step('the operator sends a file through the file dialog', async () => {
    const b = barButton(1);
    await click(b.x, b.y);
    const dialog = await waitFor('the file dialog', () => findWindow('^(打开|Open)'), 15000);
    log(`file dialog ${dialog}`);
    await sleep(800);
    screenshot('file-dialog');
    await paste(sendFile);
    await key('Return');
    const upload = await sim.waitRequest('the file upload', '/c/asendfile.php', () => true, 20000);
    const filePart = (upload.parts || []).find((part) => part.name === 'file');
    // The upload names the file by its full local path; the service keeps the base name.
    check(filePart && filePart.filename === path.basename(sendFile) && filePart.size === fs.statSync(sendFile).size,
      `upload carries the file (${JSON.stringify(filePart)})`);
    const vidPart = (upload.parts || []).find((part) => part.name === 'vid');
    check(vidPart && vidPart.text === vid, 'upload is for the visitor');
    const offer = await sim.waitInbox('the file offer', vid, (e) => e.type === 'file');
    const files = (await sim.get('/_sim/files')).files;
    check(files.some((f) => f.name === '价目表.txt' && offer.url === f.url), `visitor is offered ${offer.url}`);
    const content = await sim.download(offer.url);
    check(content.equals(fs.readFileSync(sendFile)), 'the offered file has the sent bytes');
    await page.waitForFunction(() => document.getElementById('vq-log').textContent.includes('价目表.txt'));
    await sleep(1000);
    screenshot('file-sent');
  });

  await step('the operator sends a screen capture', async () => {
    const b = barButton(0);
    const uploadsBefore = (await sim.requests('/c/asendfile.php')).length;
    await click(b.x, b.y);
    // The console hides, then the capture window covers the screen.
    await waitFor('the console to hide', () => !findWindow('^1001 - '), 10000);
    await sleep(2000);
    screenshot('capture-window');
    const from = { x: 300, y: 250 };
    const to = { x: 700, y: 520 };
    xdo('mousemove', from.x, from.y);
    await sleep(150);
    xdo('mousedown', 1);
    await sleep(100);
    xdo('mousemove', (from.x + to.x) / 2, (from.y + to.y) / 2);
    await sleep(100);
    xdo('mousemove', to.x, to.y);
    await sleep(100);
    xdo('mouseup', 1);
    await sleep(500);
    screenshot('capture-selected');
    // The capture's tool bar (132 x 30) sits 5 px under the selection, its right edge 2 px inside the
    // selection's; "发送" is its right-hand button.
    const barLeft = to.x - 2 - 132;
    await click(barLeft + 68 + 30, to.y + 5 + 15);
    const upload = await waitFor('the capture upload', async () => {
      const list = await sim.requests('/c/asendfile.php');
      return list.length > uploadsBefore && list[list.length - 1];
    }, 20000);
    const filePart = (upload.parts || []).find((part) => part.name === 'file');
    check(filePart && /^vq_\d+\.jpeg$/.test(filePart.filename) &&
      filePart.size > 1000,
      `capture uploaded as a JPEG (${JSON.stringify(filePart && { filename: filePart.filename, size: filePart.size })})`);
    await sim.waitInbox('the capture offer', vid, (e) => e.type === 'file' && /vq_\d+\.jpeg/.test(decodeURIComponent(e.url)));
    const files = (await sim.get('/_sim/files')).files;
    check(files.some((f) => f.name === path.basename(filePart.filename)), 'the simulator holds the capture');
    await waitFor('the console to come back', () => findWindow('^1001 - '), 10000);
    await sleep(1500);
    screenshot('capture-sent');
  });

  await step('the operator pastes a picture into the editor', async () => {
    const picture = path.join(workDir, 'pasted.png');
    run('convert', ['-size', '240x160', 'gradient:orange-navy', picture], 30000);
    const uploadsBefore = (await sim.requests('/c/asendfile.php')).length;
    const e = editor();
    await click(e.x, e.y);
    await paste('', picture);
    const upload = await waitFor('the pasted picture upload', async () => {
      const list = await sim.requests('/c/asendfile.php');
      return list.length > uploadsBefore && list[list.length - 1];
    }, 20000);
    const filePart = (upload.parts || []).find((part) => part.name === 'file');
    check(filePart && /^vq_paste_\d+\.png$/.test(filePart.filename) && filePart.size > 100,
      `pasted picture uploaded as a PNG (${JSON.stringify(filePart && { filename: filePart.filename, size: filePart.size })})`);
    const offer = await sim.waitInbox('the pasted picture offer', vid,
      (ev) => ev.type === 'file' && /vq_paste_\d+\.png/.test(decodeURIComponent(ev.url)));
    const content = await sim.download(offer.url);
    check(content.length === filePart.size && content.subarray(1, 4).toString() === 'PNG',
      'the visitor receives the pasted picture');
    await sleep(1500);
    screenshot('picture-pasted');
  });

  await step('the operator double-clicks a quick reply', async () => {
    const sentBefore = (await sim.requests('/c/asendmsg.php')).length;
    // The quick-reply pane's tree: its first row is the first reply of the file written above.
    await click(g.x + 60, g.y + layout.toolBar + layout.listPane + layout.faqFilter + 36, { double: true });
    const sent = await waitFor('the quick reply to be sent', async () => {
      const list = await sim.requests('/c/asendmsg.php');
      return list.length > sentBefore && list[list.length - 1];
    });
    check(textOf(sent.params.msg) === '我们的营业时间是每天 9:00-18:00，欢迎随时咨询。',
      `quick reply sent (${JSON.stringify(sent.params.msg)})`);
    await sim.waitInbox('the quick reply at the visitor', vid, (e) => e.type === 'msg' && textOf(e.html).includes('营业时间'));
    await page.waitForFunction(() => document.getElementById('vq-log').textContent.includes('营业时间是每天'));
    screenshot('quick-reply-sent');
  });

  await step('the operator ends the chat with 关闭 and confirms', async () => {
    await click(g.x + 4 + 80 + 3 + 40, g.y + layout.toolBar / 2);
    const box = await waitFor('the confirmation box', () => findWindow('^提醒$'), 10000);
    screenshot('end-chat-confirm');
    xdo('windowactivate', '--sync', box);
    await key('Return');
    const close = await sim.waitRequest('the close request', '/c/aclose.php');
    check(close.params.vid === vid, 'close request for the visitor');
    await sim.waitInbox('the end of the chat', vid, (e) => e.type === 'end');
    await page.waitForFunction(() => document.getElementById('vq-log').textContent.includes('对话已结束'));
    check(true, 'the page shows the chat ended');
    await sleep(1000);
    screenshot('chat-ended');
  });

  await step('the visitor asks again and the operator accepts', async () => {
    const acceptsBefore = (await sim.requests('/c/arequest.php')).length;
    await page.fill('#vq-input', '还有一个问题：可以开发票吗？');
    await page.click('#vq-send');
    await waitFor('the calling state', async () => (await page.getAttribute('body', 'data-vq-state')) === 'calling');
    await consoleCaughtUp(sim, 'the second chat request');
    await sleep(1000);
    await click(g.x + layout.groupTree + 150, g.y + layout.toolBar + layout.listFilter + layout.listHeader + 12, { double: true });
    await waitFor('the second accept', async () => (await sim.requests('/c/arequest.php')).length > acceptsBefore);
    await waitFor('the chatting state', async () => (await page.getAttribute('body', 'data-vq-state')) === 'chatting');
    await consoleCaughtUp(sim, 'the second chat');
    await sleep(1500);
  });

  await step('the operator transfers the chat to 小王', async () => {
    const b = barButton(2);
    await click(b.x, b.y);
    const dialog = await waitFor('the transfer dialog', () => findWindow('^转接对话'), 10000);
    await sim.waitRequest('the transfer page', '/c/atransfer.php', (r) => r.params.vid === vid);
    await sleep(1500);
    screenshot('transfer-dialog');
    const d = windowGeometry(dialog);
    // Into the page, then to its first link ("转给 小王") and follow it.
    await click(d.x + d.width / 2, d.y + 12);
    await key('Tab');
    await key('Return');
    const done = await sim.waitRequest('the transfer', '/c/atransfer.php', (r) => r.params.to === '12');
    check(done.params.vid === vid, 'transfer request to 小王 (opid 12)');
    await sim.waitInbox('the transfer at the visitor', vid, (e) => e.type === 'chat' && e.transfer);
    await page.waitForFunction(() => document.getElementById('vq-log').textContent.includes('对话已转接给客服 小王'));
    check(true, 'the page shows the transfer');
    await waitFor('the transfer dialog to close', () => !findWindow('^转接对话'), 10000);
    check(true, 'the transfer dialog closed itself');
    await sleep(1000);
    screenshot('transferred');
  });

  await attentionSteps({ sim, g, barButton, profile });

  // The menu button is the right-most of the tool bar, an icon only.
  const menuButton = () => ({ x: g.x + g.width - 4 - 10, y: g.y + layout.toolBar / 2 });
  // Opens the main menu and picks its n-th command (1: 在线, 2: 离开, 3 to 5: the console keys' commands, ...
  // 10: 退出) with the arrow keys.
  async function mainMenu(n) {
    const m = menuButton();
    await click(m.x, m.y);
    await sleep(400);
    for (let i = 0; i < n; i += 1) await key('Down');
    await key('Return');
  }

  await step('the operator goes away and comes back', async () => {
    await mainMenu(2);
    await sim.waitRequest('the away status', '/c/asetstatus.php', (r) => r.params.action === 'away');
    check(((await consoleSession(sim)) || {}).status === 'away', 'the service has the operator away');
    screenshot('away');
    await mainMenu(1);
    await sim.waitRequest('the online status', '/c/asetstatus.php', (r) => r.params.action === 'online');
    check(((await consoleSession(sim)) || {}).status === 'online', 'the service has the operator online');
  });

  await step('退出 sends the offline status and ends the program with 0', async () => {
    await mainMenu(10);
    // With chats or requests open the console asks first; Tab goes from 取消 to 继续退出.
    const question = await waitFor('the question before leaving', () => findWindow('^提醒$'), 3000).catch(() => '');
    if (question) {
      screenshot('exit-question');
      await key('Tab');
      await key('space');
      check(true, '退出 asked first and 继续退出 goes on');
    }
    await sim.waitRequest('the offline status', '/c/asetstatus.php', (r) => r.params.action === 'offline');
    check(true, 'offline status sent');
    const exit = await Promise.race([consoleProcess.exited, sleep(20000).then(() => null)]);
    check(exit && exit.code === 0, `the console ended with code 0 (${JSON.stringify(exit)})`);
    screenshot('after-exit');
  });
}

// ---------------------------------------------------------------- attention: capture target, call counter
// A capture stays with the chat it was started for and the console stays down while it is on screen, even
// when another chat of this operator starts and writes; a chat request shows the tool bar's call counter.
async function attentionSteps({ sim, g, barButton, profile }) {
  const opid = (await consoleSession(sim)).opid;
  // A visitor whose chat this operator has, started through the simulator's control interface.
  async function chatWithOperator(question) {
    const { vid } = await sim.post('/_sim/visitors', { site: 'demo' });
    await sim.post(`/_sim/visitors/${vid}/call`, { question });
    await sim.post('/_sim/operator/take', { vid, opid });
    return vid;
  }

  await step('a capture goes to the chat it was started for while another chat writes', async () => {
    // The list holds its rows still while the pointer rests on it; the transfer dialog closed there.
    xdo('mousemove', g.x + g.width / 2, g.y + g.height - 5);
    const first = await chatWithOperator('第一位');
    await consoleCaughtUp(sim, 'the first chat');
    await sleep(1500);
    // The one chat of this operator is the top row (the transferred one chats with 小王).
    await click(g.x + layout.groupTree + 150, g.y + layout.toolBar + layout.listFilter + layout.listHeader + 12);
    await sleep(800);
    const uploadsBefore = (await sim.requests('/c/asendfile.php')).length;
    const b = barButton(0);
    await click(b.x, b.y);
    await waitFor('the console to hide', () => !findWindow('^1001 - '), 10000);
    await sleep(2000);
    const second = await chatWithOperator('第二位');
    await sim.post(`/_sim/visitors/${second}/message`, { msg: '在吗？' });
    await consoleCaughtUp(sim, 'the second chat and its message');
    await sleep(2500);
    check(!findWindow('^1001 - '), 'the console stays down while the capture is on screen');
    screenshot('capture-while-chat-writes');
    const from = { x: 320, y: 260 };
    const to = { x: 620, y: 480 };
    xdo('mousemove', from.x, from.y);
    await sleep(150);
    xdo('mousedown', 1);
    await sleep(100);
    xdo('mousemove', to.x, to.y);
    await sleep(100);
    xdo('mouseup', 1);
    await sleep(500);
    await click(to.x - 2 - 132 + 68 + 30, to.y + 5 + 15);
    const upload = await waitFor('the capture upload', async () => {
      const list = await sim.requests('/c/asendfile.php');
      return list.length > uploadsBefore && list[list.length - 1];
    }, 20000);
    const vidPart = (upload.parts || []).find((part) => part.name === 'vid');
    check(vidPart && vidPart.text === first, `the capture goes to the first chat (${JSON.stringify(vidPart)})`);
    check((await sim.requests('/c/asendfile.php')).length === uploadsBefore + 1, 'one upload only');
    await waitFor('the console to come back', () => findWindow('^1001 - '), 10000);
    await sim.post(`/_sim/visitors/${first}/endchat`);
    await sim.post(`/_sim/visitors/${second}/endchat`);
    await consoleCaughtUp(sim, 'the ends of both chats');
    await sleep(1000);
  });

  await step('a chat request shows the waiting-call counter', async () => {
    const bar = { x: g.x, y: g.y + 2, width: 420, height: layout.toolBar - 4 };
    const before = screenshot('before-call-request');
    const { vid } = await sim.post('/_sim/visitors', { site: 'demo' });
    await sim.post(`/_sim/visitors/${vid}/call`, { question: '请问有货吗' });
    await consoleCaughtUp(sim, 'the chat request');
    await sleep(1500);
    const after = screenshot('call-request-counter');
    check(changedShare(before, after, bar) > 0.003, 'the tool bar shows the waiting-call counter');
    await sim.post(`/_sim/visitors/${vid}/withdraw`);
    await consoleCaughtUp(sim, 'the withdrawn request');
    await sleep(1000);
  });
}
// ---------------------------------------------------------------- end of attention steps

async function finish(code) {
  try {
    if (browser) await browser.close().catch(() => {});
  } finally {
    await stopAll();
  }
  log(code === 0 ? `PASS (${results.length} checks)` : 'FAIL');
  process.exit(code);
}

runDriver(main, finish, 240000);
