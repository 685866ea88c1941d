import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow, type OpenOptions } from '../harness/browser';
import { callsOf, settlePage, tick, until, waitForCalls } from '../harness/wait';

let harness: FrontendHarness;
before(async () => {
  harness = await FrontendHarness.start();
});
after(async () => {
  await harness?.stop();
});

async function openChat(options: OpenOptions = {}): Promise<AppWindow> {
  const win = await harness.open({
    label: 'chat',
    clock: true,
    viewport: { width: 360, height: 480 },
    // A 1440 x 900 screen at scale 2, reported in physical pixels.
    monitor: { width: 1440, height: 900, scale: 2 },
    ...options,
    handlers: {
      abort_tool_execution: { value: null },
      floating_activate: { value: null },
      floating_deactivate: { value: null },
      clear_chat_history: { value: null },
      tool_confirm_response: { value: null },
      send_chat_message: { value: null },
      ...options.handlers,
    },
  });
  await win.page.locator('[data-view="ChatWindow"]').waitFor();
  await until(() => win.page.evaluate(() => (globalThis as any).__fake.listenerCount('tool:result') > 0), 'listeners');
  return win;
}

const session = (win: AppWindow, state: string, extra: Record<string, unknown> = {}) =>
  win.emit('session:state_changed', { state, ...extra });
const chunk = (win: AppWindow, text: string) =>
  win.emit('stt:transcript_chunk', { text, segment_id: 0, is_final: true, duration_ms: 500 });
const bubbles = (win: AppWindow) =>
  win.page.locator('[data-role]').evaluateAll((nodes) =>
    nodes.map((node) => `${node.getAttribute('data-role')}: ${(node.lastElementChild as HTMLElement).innerText}`),
  );
const windowOps = async (win: AppWindow) =>
  (await win.page.evaluate(() => (globalThis as any).__fake.windowOps)).map((op: { cmd: string; args: Record<string, unknown> }) => {
    const { label: _label, ...args } = op.args;
    return [op.cmd.replace('plugin:window|', ''), args];
  });
const panelVisible = (win: AppWindow) => win.page.getByTestId('chat-panel').getAttribute('data-visible');
const savedRecords = async (win: AppWindow) =>
  (await callsOf(win, 'append_history_record')).map((call) => call.args.record as any);

describe('chat window: spoken turns', () => {
  it('opens in place, shows the words and the streaming reply, and records the finished turn once', async () => {
    const win = await openChat();
    assert.deepEqual(await windowOps(win), [], 'hidden until a chat begins');

    await session(win, 'recording', { isChat: true });
    await waitForCalls(win, 'plugin:window|set_always_on_top');
    assert.deepEqual(await windowOps(win), [
      ['set_size', { width: 360, height: 480 }],
      ['current_monitor', {}],
      // Centred across the screen, its middle at 55 % of the height.
      ['set_position', { x: 540, y: 255 }],
      ['show', {}],
      ['set_always_on_top', { value: true }],
    ]);
    const cmds = (await win.calls()).map((call) => call.cmd);
    assert.ok(cmds.includes('abort_tool_execution') && cmds.includes('floating_deactivate'), cmds.join());
    await win.page.getByText('录音中…').waitFor();
    assert.ok(await win.page.getByText('欢迎使用助手').isVisible());

    await chunk(win, '把客厅');
    await chunk(win, '的灯关掉');
    await session(win, 'processing', { isChat: true });
    await win.page.getByText('处理中…').waitFor();
    await win.emit('chat:delta', { delta: '好', accumulated: '好' });
    await win.emit('chat:delta', { delta: '的', accumulated: '好的' });
    await until(async () => (await bubbles(win)).length === 2, 'provisional entries');
    assert.deepEqual(await bubbles(win), ['user: 把客厅的灯关掉', 'assistant: 好的']);

    const history = [
      { role: 'user', content: '把客厅的灯关掉' },
      { role: 'assistant', content: '好的，已经关掉了。' },
    ];
    await session(win, 'ready', { isChat: true, chatHistory: history, polishedText: '好的，已经关掉了。', durationSeconds: 2.4 });
    await session(win, 'idle', { isChat: true });
    await waitForCalls(win, 'append_history_record');
    assert.deepEqual(await bubbles(win), ['user: 把客厅的灯关掉', 'assistant: 好的，已经关掉了。']);
    const [record] = await savedRecords(win);
    assert.match(record.id, /^\d{13}-[0-9a-z]{1,6}$/);
    assert.deepEqual(
      { ...record, id: undefined, createdAt: undefined },
      { id: undefined, createdAt: undefined, recordType: 'chat', rawText: '把客厅的灯关掉', polishedText: null, injectedText: '', chatTurns: history, durationSeconds: 2.4 },
    );

    // The same conversation again writes nothing; a longer one writes one more record, whole.
    await session(win, 'ready', { isChat: true, chatHistory: history, polishedText: 'x' });
    const longer = [...history, { role: 'user', content: '再开一下' }];
    await session(win, 'ready', { isChat: true, chatHistory: longer, polishedText: '' });
    await waitForCalls(win, 'append_history_record', 2);
    await settlePage(win);
    const records = await savedRecords(win);
    assert.equal(records.length, 2);
    assert.deepEqual(records[1].chatTurns, longer);
    assert.equal(records[1].rawText, '再开一下');
    assert.equal('durationSeconds' in records[1], false);
    await win.context.close();
  });

  it('close hides the window; the next reply shows it again, whole, and records it anew', async () => {
    const win = await openChat();
    const history = [
      { role: 'user', content: 'a' },
      { role: 'assistant', content: 'b' },
    ];
    await session(win, 'ready', { isChat: true, chatHistory: history, polishedText: 'b' });
    await waitForCalls(win, 'append_history_record');
    await win.page.getByRole('button', { name: '关闭' }).click();
    await until(async () => (await panelVisible(win)) === 'false', 'closed');
    await waitForCalls(win, 'plugin:window|hide');
    assert.ok((await callsOf(win, 'floating_deactivate')).length >= 1);

    await win.emit('chat:delta', { delta: 'c', accumulated: 'c' });
    await until(async () => (await panelVisible(win)) === 'true', 'shown by a reply');
    assert.equal((await callsOf(win, 'plugin:window|show')).length, 2);
    // Placed only the first time.
    assert.equal((await callsOf(win, 'plugin:window|set_position')).length, 1);
    await session(win, 'ready', { isChat: true, chatHistory: history, polishedText: 'b' });
    await waitForCalls(win, 'append_history_record', 2);
    await win.context.close();
  });

  it('ignores dictations while closed, follows them while open, and shows errors only while open', async () => {
    const win = await openChat();
    await session(win, 'recording');
    await win.emit('session:error', { message: 'Pipeline start failed: x', code: 'pipeline_start_failed' });
    await settlePage(win);
    assert.equal(await panelVisible(win), 'false');

    await session(win, 'ready', { isChat: true, chatHistory: [] });
    await session(win, 'idle', { isChat: true });
    await until(async () => (await panelVisible(win)) === 'true', 'opened');
    await session(win, 'recording');
    await win.page.getByText('录音中…').waitFor();
    assert.equal(await win.page.getByRole('textbox', { name: '消息' }).isDisabled(), true);
    await win.emit('session:error', { message: 'Pipeline start failed: no input device', code: 'pipeline_start_failed' });
    await until(async () => (await win.page.getByTestId('chat-error').innerText()) === 'Pipeline start failed: no input device', 'error');
    await session(win, 'idle');
    await tick(win, 4999);
    assert.notEqual(await win.page.getByTestId('chat-error').innerText(), '');
    await tick(win, 1);
    await until(async () => (await win.page.getByTestId('chat-error').innerText()) === '', 'error gone after 5 s');
    assert.equal(await win.page.getByRole('textbox', { name: '消息' }).isDisabled(), false);
    await win.context.close();
  });
});

describe('chat window: typed turns', () => {
  it('sends on Enter, shows the entry at once, and takes it back when the send is refused', async () => {
    const win = await openChat({ handlers: { send_chat_message: { sequence: [{ defer: true }, { reject: 'Cannot send message from state: Recording' }] } } });
    await session(win, 'ready', { isChat: true, chatHistory: [] });
    const field = win.page.getByRole('textbox', { name: '消息' });
    const send = win.page.getByRole('button', { name: '发送' });
    await field.fill('   ');
    assert.equal(await send.isDisabled(), true, 'blanks send nothing');

    await field.fill('今天天气怎么样');
    await field.press('Enter');
    await waitForCalls(win, 'send_chat_message');
    assert.deepEqual((await callsOf(win, 'send_chat_message'))[0].args, { text: '今天天气怎么样' });
    assert.deepEqual(await bubbles(win), ['user: 今天天气怎么样']);
    assert.equal(await field.inputValue(), '');
    assert.equal(await field.isDisabled(), true, 'disabled while sending');
    // The reply streams: the typed entry is not shown twice.
    await session(win, 'processing', { isChat: true });
    await win.emit('chat:delta', { delta: '晴', accumulated: '晴' });
    await until(async () => (await bubbles(win)).length === 2, 'reply');
    assert.deepEqual(await bubbles(win), ['user: 今天天气怎么样', 'assistant: 晴']);
    const history = [
      { role: 'user', content: '今天天气怎么样' },
      { role: 'assistant', content: '晴，25 度。' },
    ];
    await session(win, 'ready', { isChat: true, chatHistory: history, polishedText: '晴，25 度。' });
    await session(win, 'idle', { isChat: true });
    await win.page.evaluate(() => (globalThis as any).__fake.settle((globalThis as any).__fake.pending()[0], { value: null }));
    await until(async () => !(await field.isDisabled()), 'field back');

    await field.fill('再说一遍');
    await send.click();
    await until(() => win.console.some((line) => line.startsWith('error: [ChatWindow] send_chat_message failed')), 'logged');
    await until(async () => (await bubbles(win)).length === 2, 'entry taken back');
    assert.equal(await field.inputValue(), '', 'the typed text is not restored');
    await win.context.close();
  });

  it('the field asks for the keyboard on focus and on a press, and gives it back on blur', async () => {
    const win = await openChat();
    await session(win, 'ready', { isChat: true, chatHistory: [] });
    const field = win.page.getByRole('textbox', { name: '消息' });
    await field.click();
    await until(async () => (await callsOf(win, 'floating_activate')).length >= 2, 'pointer-down and focus');
    const before = (await callsOf(win, 'floating_deactivate')).length;
    await field.blur();
    await until(async () => (await callsOf(win, 'floating_deactivate')).length === before + 1, 'blur');
    await win.context.close();
  });
});

describe('chat window: tools', () => {
  const longCommand = `cd ~/Projects && ${'find . -name "*.log" -mtime +30 -print; '.repeat(10)}rm -rf ~/Projects/tmp-build-cache-final`;

  it('asks about a risky call on one line, keeps the whole call in its tooltip, and answers with the user’s choice', async () => {
    assert.ok(longCommand.length > 300);
    const win = await openChat();
    await session(win, 'recording', { isChat: true });
    await win.emit('tool:executing', { tool_name: 'list_directory', call_id: 'c0' });
    await win.page.getByText('浏览目录执行中…').waitFor();
    assert.equal(await win.page.getByRole('textbox', { name: '消息' }).count(), 0, 'the input row gives way');

    const summary = `$ ${longCommand.slice(0, 80)}`;
    await win.emit('tool:confirm_request', {
      call_id: 'c1',
      tool_name: 'run_command',
      arguments_summary: summary,
      arguments: { command: longCommand, working_dir: '/home/bob' },
    });
    const line = win.page.getByTestId('tool-confirm-text');
    await line.waitFor();
    assert.equal(await line.textContent(), `执行命令: ${summary}`);
    const drawn = await line.evaluate((el) => ({
      ellipsis: getComputedStyle(el).textOverflow === 'ellipsis' && getComputedStyle(el).whiteSpace === 'nowrap',
      cut: el.scrollWidth > el.clientWidth,
      lineHeight: parseFloat(getComputedStyle(el).lineHeight),
      height: el.getBoundingClientRect().height,
      strip: el.parentElement!.getBoundingClientRect().height,
    }));
    assert.ok(drawn.ellipsis && drawn.cut, JSON.stringify(drawn));
    assert.ok(drawn.height <= drawn.lineHeight + 0.5 && drawn.strip < 2 * drawn.lineHeight + 16, `one line: ${JSON.stringify(drawn)}`);
    assert.equal(await line.getAttribute('title'), `$ ${longCommand}\n工作目录：/home/bob`, 'the whole call');
    assert.ok(await win.page.getByRole('button', { name: '允许' }).isVisible());
    assert.ok(await win.page.getByRole('button', { name: '拒绝' }).isVisible());

    await win.page.getByRole('button', { name: '允许' }).click();
    await waitForCalls(win, 'tool_confirm_response');
    assert.deepEqual((await callsOf(win, 'tool_confirm_response'))[0].args, { callId: 'c1', approved: true });
    await win.page.getByText('执行命令执行中…').waitFor();

    await win.emit('tool:result', { tool_name: 'run_command', tool_call_id: 'c1', success: true, output: 'y'.repeat(51) });
    await win.page.getByTestId('tool-result').waitFor();
    assert.equal(await win.page.getByTestId('tool-result').textContent(), `执行命令${'y'.repeat(50)}…`);
    await tick(win, 2999);
    assert.equal(await win.page.getByTestId('tool-result').count(), 1);
    // A newer result restarts the time.
    await win.emit('tool:result', { tool_name: 'mystery_tool', tool_call_id: 'c2', success: true, output: 'z'.repeat(50) });
    await until(async () => (await win.page.getByTestId('tool-result').textContent()) === `mystery_tool${'z'.repeat(50)}`, 'second result');
    await tick(win, 2000);
    assert.equal(await win.page.getByTestId('tool-result').count(), 1);
    await tick(win, 1000);
    await until(async () => (await win.page.getByTestId('tool-result').count()) === 0, 'result gone');
    await win.context.close();
  });

  it('deny, stop and the time-out each withdraw the question', async () => {
    const win = await openChat();
    await session(win, 'ready', { isChat: true, chatHistory: [] });
    const ask = (callId: string, extra: Record<string, unknown> = {}) =>
      win.emit('tool:confirm_request', { call_id: callId, tool_name: 'delete_path', arguments_summary: '/tmp/x', ...extra });

    await ask('d1', { arguments: { path: '/tmp/x' } });
    await win.page.getByRole('button', { name: '拒绝' }).click();
    await waitForCalls(win, 'tool_confirm_response');
    assert.deepEqual((await callsOf(win, 'tool_confirm_response'))[0].args, { callId: 'd1', approved: false });
    await until(async () => (await win.page.getByTestId('tool-confirm').count()) === 0, 'withdrawn');
    assert.equal(await win.page.getByTestId('tool-running').count(), 0);

    // Without arguments the summary is shown; an empty one shows no colon.
    await ask('d2', { tool_name: 'custom_tool', arguments_summary: '' });
    await win.page.getByTestId('tool-confirm').waitFor();
    assert.equal(await win.page.getByTestId('tool-confirm-text').textContent(), 'custom_tool');
    await win.emit('tool:confirm_timeout', { call_id: 'other' });
    await until(async () => (await win.page.getByTestId('tool-confirm').count()) === 0, 'timed out');

    await win.emit('tool:executing', { tool_name: 'run_command', call_id: 'r1' });
    await win.page.getByRole('button', { name: '终止' }).click();
    await waitForCalls(win, 'abort_tool_execution');
    await until(async () => (await win.page.getByTestId('tool-running').count()) === 0, 'stopped');
    await win.context.close();
  });
});

describe('chat window: copy and clear', () => {
  it('confirms a copy only once the clipboard took it; a failure says so for 2 s', async () => {
    const win = await openChat();
    await session(win, 'ready', {
      isChat: true,
      chatHistory: [
        { role: 'user', content: 'q' },
        { role: 'assistant', content: '第一段回答' },
      ],
    });
    await win.page.evaluate(() => {
      const clipboard = navigator.clipboard as any;
      (globalThis as any).__copied = [];
      (globalThis as any).__clipboardFails = true;
      clipboard.writeText = (text: string) =>
        (globalThis as any).__clipboardFails
          ? Promise.reject(new DOMException('denied', 'NotAllowedError'))
          : Promise.resolve(void (globalThis as any).__copied.push(text));
    });
    const copyButton = win.page.locator('footer button');
    await copyButton.click();
    await until(async () => (await copyButton.innerText()) === '复制失败', 'failure shown');
    await tick(win, 1500);
    await win.page.evaluate(() => ((globalThis as any).__clipboardFails = false));
    // While a reply streams, the copy takes the text so far.
    await win.emit('chat:delta', { delta: '新', accumulated: '新的回答' });
    await copyButton.click();
    await until(async () => (await copyButton.innerText()) === '已复制', 'success shown');
    assert.deepEqual(await win.page.evaluate(() => (globalThis as any).__copied), ['新的回答']);
    // The failure's timer does not end the newer notice.
    await tick(win, 1000);
    assert.equal(await copyButton.innerText(), '已复制');
    await tick(win, 1000);
    await until(async () => (await copyButton.innerText()) === '复制', 'back after 2 s');
    await win.context.close();
  });

  it('a long reply is drawn as it is: every empty line, at block boundaries too, and runs of spaces', async () => {
    const win = await openChat();
    const line = (i: number) => `第 ${i} 行  两个空格   三个`;
    const lines = (count: number, empty: (i: number) => boolean) =>
      Array.from({ length: count }, (_, i) => (empty(i) ? '' : line(i))).join('\n');
    // The bubble lays a long entry out in blocks of 32 lines.
    const boundaries = new Set([0, 31, 32, 63, 64, 95, 96, 98]);
    const replies: Record<string, string> = {
      'empty lines at every block boundary, the start and the end': lines(99, (i) => boundaries.has(i)),
      'paragraphs split by empty lines': lines(99, (i) => i % 2 === 1),
      'a run of empty lines across a boundary': lines(70, (i) => i >= 20 && i < 50),
      'a line break at the end': `${lines(64, (i) => i === 31)}\n`,
      'two line breaks at the end': `${lines(32, () => false)}\n\n`,
      'only line breaks': '\n'.repeat(40),
      'spaces and tabs at a boundary': lines(40, () => false).replace('第 31 行', '   \t 第 31 行   '),
    };
    for (const [name, reply] of Object.entries(replies)) {
      await session(win, 'ready', { isChat: true, chatHistory: [{ role: 'user', content: name }, { role: 'assistant', content: reply }] });
      await until(async () => (await bubbles(win))[0] === `user: ${name}`, name);
      const text = win.page.getByTestId('bubble-text').last();
      assert.equal(await text.innerText(), reply, name);
      // Drawn as one run of the same text would be, at the same width.
      const heights = await text.evaluate((el) => {
        const whole = el.cloneNode(false) as HTMLElement;
        whole.style.width = `${el.getBoundingClientRect().width}px`;
        whole.style.maxWidth = 'none';
        whole.textContent = (el as HTMLElement).innerText;
        el.parentElement!.append(whole);
        const drawn = { bubble: el.getBoundingClientRect().height, whole: whole.getBoundingClientRect().height };
        whole.remove();
        return drawn;
      });
      assert.ok(Math.abs(heights.bubble - heights.whole) < 0.5, `${name}: ${JSON.stringify(heights)}`);
    }
    const lastLine = await win.page.evaluate(() => {
      const area = document.querySelector('[data-testid="chat-messages"]')!;
      return Math.abs(area.scrollTop + area.clientHeight - area.scrollHeight) <= 1;
    });
    assert.equal(lastLine, true, 'scrolled to the bottom');
    await win.context.close();
  });

  it('keeps the end of a reply in view when a row or a strip comes in under the messages', async () => {
    const win = await openChat();
    const area = () => win.page.getByTestId('chat-messages');
    type Area = { end: boolean; height: number };
    const measure = (): Promise<Area> =>
      area().evaluate((el) => ({ end: el.scrollTop + el.clientHeight >= el.scrollHeight - 1, height: el.clientHeight }));
    // The area as it is once `holds` is true of it.
    const once = async (holds: (now: Area) => boolean, what: string): Promise<Area> => {
      let now = await measure();
      await until(async () => holds((now = await measure())), what);
      return now;
    };
    await session(win, 'ready', { isChat: true, chatHistory: [] });
    const reply = Array.from({ length: 60 }, (_, i) => `第 ${i} 行`).join('\n');
    await win.emit('chat:delta', { delta: reply, accumulated: reply });
    await until(async () => (await bubbles(win)).length === 2, 'the reply');
    let before = await once((now) => now.end, 'the end of the reply in view');
    // Each makes the message area smaller without changing what it holds.
    const arrivals: [string, () => Promise<unknown>][] = [
      ['the status row', () => session(win, 'processing', { isChat: true })],
      ['a two-line result', () => win.emit('tool:result', { tool_name: 'web_fetch', output: '长'.repeat(50) })],
      ['a smaller window', () => win.page.setViewportSize({ width: 360, height: 400 })],
    ];
    for (const [name, arrive] of arrivals) {
      await arrive();
      const smaller = await once((now) => now.height < before.height, `${name} makes the messages smaller`);
      before = await once((now) => now.end, `${name}: the end still in view, from ${JSON.stringify({ before, smaller })}`);
    }
    // Scrolled up by the user, the area stays where the user left it.
    await area().evaluate(
      (el) =>
        new Promise((resolve) => {
          el.addEventListener('scroll', resolve, { once: true });
          el.scrollTop = 0;
        }),
    );
    await win.page.setViewportSize({ width: 360, height: 380 });
    await until(async () => (await measure()).height < before.height, 'smaller again');
    // A size observer made now hears of the area no earlier than the view's own one.
    await area().evaluate(
      (el) =>
        new Promise((resolve) => {
          const probe = new ResizeObserver(() => {
            probe.disconnect();
            resolve(null);
          });
          probe.observe(el);
        }),
    );
    assert.equal(await area().evaluate((el) => el.scrollTop), 0);
    await win.context.close();
  });

  it('clear empties the conversation and keeps the window open', async () => {
    const win = await openChat();
    await session(win, 'ready', { isChat: true, chatHistory: [{ role: 'user', content: 'hi' }] });
    await win.page.getByRole('button', { name: '清空对话' }).click();
    await waitForCalls(win, 'clear_chat_history');
    await win.page.getByText('欢迎使用助手').waitFor();
    assert.equal(await panelVisible(win), 'true');
    assert.equal(await win.page.getByRole('button', { name: '清空对话' }).count(), 0);
    await win.context.close();
  });
});
