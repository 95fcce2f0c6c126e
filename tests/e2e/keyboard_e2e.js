// The operator's whole chat with keys only: the real velquor binary under $DISPLAY, driven with xdotool key
// presses and nothing else (the pointer is never moved or clicked); visitors are played through the
// simulator's control API, and every step is checked at the simulator.
//
// Usage: node keyboard_e2e.js SIM_BINARY VELQUOR_BINARY WORK_DIR
'use strict';
const fs = require('fs');
const path = require('path');
const {
  log, sleep, waitFor, startProcess, stopAll, findWindow, key, type, xdo, setShotDir, screenshot, Sim, runDriver,
} = require('./lib');

const [simBinary, consoleBinary, workDir] = process.argv.slice(2);
if (!simBinary || !consoleBinary || !workDir) {
  console.error('usage: node keyboard_e2e.js SIM_BINARY VELQUOR_BINARY WORK_DIR');
  process.exit(2);
}

let checks = 0;
function check(condition, text) {
  if (!condition) throw new Error(`check failed: ${text}`);
  checks += 1;
  log(`ok: ${text}`);
}

function textOf(html) {
  return String(html).replace(/<[^>]*>/g, '').replace(/&nbsp;/g, ' ').trim();
}

async function startSim(dataDir) {
  const out = path.join(workDir, 'sim.log');
  const sim = startProcess('velquor-sim', simBinary, ['--port', '0', '--data', dataDir, '--push-hold', '5'], {}, out);
  const base = await waitFor('the simulator to listen', () => {
    const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(fs.readFileSync(out, 'utf8'));
    if (!m && sim.exitInfo) throw new Error(`velquor-sim exited: ${JSON.stringify(sim.exitInfo)}`);
    return m && m[1];
  }, 10000);
  return new Sim(base);
}

function startConsole(sim) {
  const root = path.join(workDir, 'profile');
  const app = path.join(root, 'app');
  const home = path.join(root, 'home');
  const tmp = path.join(root, 'tmp');
  for (const dir of [app, path.join(home, '.config'), path.join(home, '.local', 'share'), tmp]) {
    fs.mkdirSync(dir, { recursive: true });
  }
  fs.writeFileSync(path.join(app, 'velquor.ini'),
    '[general]\r\nFirstRun=0\r\nRememberPass=1\r\nAutoLogin=1\r\nAutoLoginSite=demo\r\n' +
      'AutoLoginUser=1001\r\nAutoLoginPass=demo123\r\n');
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    VELQUOR_HOME: app,
    VELQUOR_SERVER_URL: sim.base,
    TMPDIR: tmp,
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
    QT_QPA_PLATFORM: 'xcb',
    LANG: 'C.UTF-8',
  };
  delete env.XDG_RUNTIME_DIR;
  return startProcess('velquor', consoleBinary, [], { env }, path.join(workDir, 'velquor.out'));
}

async function caughtUp(sim, what) {
  await waitFor(`the console to receive ${what}`, async () => {
    const s = (await sim.get('/_sim/sessions')).sessions.find((x) => x.login === '1001');
    return s && s.pending === 0;
  }, 20000);
  await sleep(1000);
}

async function newRequests(sim, scriptPath, before, predicate, what) {
  return waitFor(what, async () => (await sim.requests(scriptPath)).slice(before).find(predicate));
}

async function main() {
  fs.rmSync(workDir, { recursive: true, force: true });
  fs.mkdirSync(path.join(workDir, 'screenshots'), { recursive: true });
  setShotDir(path.join(workDir, 'screenshots'));
  if (!process.env.DISPLAY) throw new Error('no DISPLAY');
  const data = path.join(workDir, 'simdata');
  fs.mkdirSync(data, { recursive: true });
  fs.writeFileSync(path.join(data, 'faq_demo_1001.xml'),
    '<?xml version="1.0" encoding="UTF-8"?><root>' +
      '<i n="营业时间">我们的营业时间是每天 9:00-18:00，欢迎随时咨询。</i>' +
      '<c n="其他"><i n="再见">感谢您的咨询，再见！</i></c></root>');
  const sim = await startSim(data);
  startConsole(sim);
  const win = await waitFor('the console window', () => findWindow('^1001 - '), 40000);
  await sim.waitRequest('the visitor list request', '/c/avisitorlist.php', () => true, 20000);
  await sleep(3000); // the web views load their first pages
  // The window manager gives the console the keyboard, as the operator's desktop does after a login.
  xdo('windowactivate', '--sync', win);
  // The pointer rests in a corner of the screen, away from the console: the list holds its order while the
  // pointer is over it, and an operator at the keyboard has no hand on the mouse. It is never used after.
  xdo('mousemove', 0, 0);
  await sleep(500);

  // One visitor browsing and, above it in the list, one asking for a chat.
  const browsing = (await sim.post('/_sim/visitors', { site: 'demo', region: '上海市' })).vid;
  const first = (await sim.post('/_sim/visitors', { site: 'demo', region: '北京市' })).vid;
  const firstRid = (await sim.post(`/_sim/visitors/${first}/call`, { question: '请问营业时间？' })).rid;
  await caughtUp(sim, 'the chat request');
  log(`browsing ${browsing}, calling ${first}`);

  log('-- from the filter box down into the list, arrows to the request, Enter accepts');
  let accepts = (await sim.requests('/c/arequest.php')).length;
  await key('ctrl+f');
  await key('Down'); // into the list, on its first row
  await key('Down');
  await key('Up');
  await key('Return');
  const accept = await newRequests(sim, '/c/arequest.php', accepts, (r) => r.params.action === 'accept',
    'the accept request');
  check(accept.params.rid === firstRid, `Enter on the waiting row accepts its request (rid ${accept.params.rid})`);
  await sim.waitInbox('the visitor to be told of the operator', first, (e) => e.type === 'chat');
  await caughtUp(sim, 'the accepted chat');
  screenshot('keyboard-accepted');

  log('-- to the editor, "/" with a quick reply, Enter sends');
  let sent = (await sim.requests('/c/asendmsg.php')).length;
  await key('ctrl+shift+m');
  await type('/');
  await sleep(500);
  await type('9:00');
  await sleep(300);
  await key('Return'); // the reply goes into the editor
  await sleep(500);
  await key('Return'); // and is sent
  const reply = await newRequests(sim, '/c/asendmsg.php', sent, () => true, 'the quick reply to be sent');
  check(textOf(reply.params.msg) === '我们的营业时间是每天 9:00-18:00，欢迎随时咨询。',
    `the "/" quick reply is sent (${JSON.stringify(reply.params.msg)})`);
  check(reply.params.vid === first, 'to the accepted visitor');
  await sim.waitInbox('the reply at the visitor', first, (e) => e.type === 'msg' && textOf(e.html).includes('营业时间'));

  log('-- Tab leaves the editor instead of typing a tab');
  sent = (await sim.requests('/c/asendmsg.php')).length;
  await type('ok');
  await key('Tab');
  screenshot('keyboard-tab-from-editor');
  await key('Return'); // on the control after the editor: sends nothing
  await sleep(1500);
  check((await sim.requests('/c/asendmsg.php')).length === sent, 'Enter after Tab does not send from the editor');
  await key('ctrl+shift+m');
  await key('Return');
  const typed = await newRequests(sim, '/c/asendmsg.php', sent, () => true, 'the typed message');
  check(textOf(typed.params.msg) === 'ok' && !typed.params.msg.includes('\t'),
    `the message holds no tab character (${JSON.stringify(typed.params.msg)})`);

  log('-- Shift+F10 opens the row menu; 转接对话... and the transfer page with Tab and Enter');
  const transfers = (await sim.requests('/c/atransfer.php')).length;
  await key('ctrl+shift+l');
  await key('shift+F10');
  await sleep(500);
  screenshot('keyboard-row-menu');
  // The menu starts on 关闭对话 (the first command a chat of one's own takes); 阻止, 允许, then 转接.
  await key('Down');
  await key('Down');
  await key('Down');
  await key('Return');
  await waitFor('the transfer dialog', () => findWindow('^转接对话'), 10000);
  await newRequests(sim, '/c/atransfer.php', transfers, (r) => r.params.vid === first, 'the transfer page');
  await sleep(1500);
  screenshot('keyboard-transfer-dialog');
  await key('Tab');
  await key('Return');
  const done = await newRequests(sim, '/c/atransfer.php', transfers, (r) => r.params.to === '12', 'the transfer');
  check(done.params.vid === first, 'the chat is transferred to 小王 (opid 12) from the keyboard');
  await sim.waitInbox('the transfer at the visitor', first, (e) => e.type === 'chat' && e.transfer);
  await waitFor('the transfer dialog to close', () => !findWindow('^转接对话'), 10000);
  await caughtUp(sim, 'the transferred chat');

  log('-- the next request: accepted with its key, ended from the menu key');
  const second = (await sim.post('/_sim/visitors', { site: 'demo', region: '广州市' })).vid;
  const secondRid = (await sim.post(`/_sim/visitors/${second}/call`, { question: '还在吗？' })).rid;
  await caughtUp(sim, 'the second request');
  accepts = (await sim.requests('/c/arequest.php')).length;
  await key('ctrl+shift+a');
  const accept2 = await newRequests(sim, '/c/arequest.php', accepts, (r) => r.params.action === 'accept',
    'the second accept');
  check(accept2.params.rid === secondRid, 'Ctrl+Shift+A accepts the waiting request');
  await sim.waitInbox('the second chat at the visitor', second, (e) => e.type === 'chat');
  await caughtUp(sim, 'the second chat');
  const closes = (await sim.requests('/c/aclose.php')).length;
  await key('ctrl+shift+l');
  await key('Menu');
  await sleep(500);
  await key('Return'); // 关闭对话
  const box = await waitFor('the confirmation box', () => findWindow('^提醒$'), 10000);
  log(`confirmation ${box}`);
  await key('Return');
  const close = await newRequests(sim, '/c/aclose.php', closes, () => true, 'the close request');
  check(close.params.vid === second, 'the menu key, 关闭对话 and Enter end the chat');
  await sim.waitInbox('the end of the chat', second, (e) => e.type === 'end');

  log('-- F1 lists the keys, Escape closes the list');
  await sleep(1000);
  await key('F1');
  await waitFor('the key list', () => findWindow('^快捷键'), 10000);
  screenshot('keyboard-key-list');
  await key('Escape');
  await waitFor('the key list to close', () => !findWindow('^快捷键'), 10000);
  check(true, 'F1 opens the key list and Escape closes it');
}

async function finish(code) {
  await stopAll();
  log(code === 0 ? `PASS (${checks} checks)` : 'FAIL');
  process.exit(code);
}

runDriver(main, finish, 180000);
