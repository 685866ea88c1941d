import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  formatCharCount,
  formatDictationSpeed,
  formatDictationTime,
  formatMinutes,
  formatTimeSaved,
} from '../../src/views/main/overviewFigures';
import { confirmationText, resultPreview, toolLabel } from '../../src/views/chat/tools';
import { buildChatRecord, newChatRecordId } from '../../src/session/history';
import { customServicePatch, entriesFrom } from '../../src/views/onboarding/customService';
import { levelFromSamples, microphoneErrorText } from '../../src/views/onboarding/levelTest';
import { defaultConfig } from '../../src/stores/config';
import type { AppConfig } from '../../src/bridge/types';

const stats = (totalCharsRaw: number, totalDictationSeconds: number) => ({ stats: { totalCharsRaw, totalDictationSeconds } });

describe('usage figures', () => {
  it('character counts in thousands with one decimal, ties up, ".0" dropped', () => {
    const table: Array<[number, string]> = [
      [0, '0'],
      [999, '999'],
      [1000, '1K'],
      [1150, '1.1K'],
      [1250, '1.3K'],
      [12345, '12.3K'],
      [99950, '100K'],
    ];
    for (const [chars, value] of table) assert.deepEqual(formatCharCount(stats(chars, 0)), { value, unit: '字' }, `${chars}`);
  });

  it('minutes and hours, cut to whole minutes', () => {
    const table: Array<[number, string]> = [
      [0, '0 min'],
      [3599, '59 min'],
      [3600, '1 hr 0 min'],
      [5400, '1 hr 30 min'],
    ];
    for (const [seconds, value] of table) assert.deepEqual(formatDictationTime(stats(0, seconds)), { value, unit: '' }, `${seconds} s`);
    assert.deepEqual(formatMinutes(61.99), { value: '1 hr 1 min', unit: '' });
  });

  it('time saved against typing at 50 per minute, never below zero; speed per minute, halves up', () => {
    const table: Array<[number, number, string, string]> = [
      // chars, seconds, saved, speed
      [0, 0, '0 min', '0'],
      [3000, 1800, '30 min', '100'],
      [500, 3700, '0 min', '8'],
      [5, 120, '0 min', '3'], // 2.5 per minute rounds up
      [100, 0, '2 min', '0'], // no recorded time: no speed
    ];
    for (const [chars, seconds, saved, speed] of table) {
      assert.equal(formatTimeSaved(stats(chars, seconds)).value, saved, `saved ${chars}/${seconds}`);
      assert.deepEqual(formatDictationSpeed(stats(chars, seconds)), { value: speed, unit: '每分钟字数' }, `speed ${chars}/${seconds}`);
    }
  });

  it('a missing statistics section or field counts as zero', () => {
    assert.equal(formatCharCount({}).value, '0');
    assert.equal(formatDictationTime({ stats: {} }).value, '0 min');
    assert.equal(formatDictationSpeed({ stats: { totalCharsRaw: 500 } }).value, '0');
  });
});

describe('chat: tool texts', () => {
  const longCommand = `rsync -av --delete ~/Projects/ /mnt/backup/projects/ && find /mnt/backup -name '*.tmp' -delete && rm -rf ~/Projects/old-build-artifacts`;

  it('shows the whole call a risky tool is about to make', () => {
    const table: Array<[string, unknown, string]> = [
      ['run_command', { command: longCommand }, `$ ${longCommand}`],
      ['run_command', { command: 'make', working_dir: '/srv/app' }, '$ make\n工作目录：/srv/app'],
      ['write_file', { path: '/etc/hosts', content: '127.0.0.1 a\n::1 b' }, '/etc/hosts\n────────\n127.0.0.1 a\n::1 b'],
      ['move_path', { source: '/a/x', destination: '/b/y' }, '/a/x → /b/y'],
      ['delete_path', { path: '/home/bob/Downloads/ubuntu.iso' }, '/home/bob/Downloads/ubuntu.iso'],
      // Other tools, and calls not shaped as expected, show their JSON, whole.
      ['open_app', { name: 'Firefox' }, '{\n  "name": "Firefox"\n}'],
      ['run_command', { cmd: 'rm -rf /' }, '{\n  "cmd": "rm -rf /"\n}'],
      ['write_file', { path: '/x', content: 7 }, '{\n  "path": "/x",\n  "content": 7\n}'],
      ['delete_path', ['/x'], '[\n  "/x"\n]'],
    ];
    for (const [tool, args, text] of table) {
      assert.equal(confirmationText({ tool_name: tool, arguments: args, arguments_summary: 'summary' }), text, `${tool} ${JSON.stringify(args)}`);
    }
  });

  it('falls back to the one-line summary only when no arguments came', () => {
    assert.equal(confirmationText({ tool_name: 'run_command', arguments_summary: '$ ls' }), '$ ls');
    assert.equal(confirmationText({ tool_name: 'run_command', arguments_summary: '' }), '');
  });

  it('labels known tools, shows other names as they are, and cuts results after 50 units', () => {
    assert.equal(toolLabel('run_command'), '执行命令');
    assert.equal(toolLabel('memory_set_core'), '设置核心记忆');
    assert.equal(toolLabel('my_tool'), 'my_tool');
    assert.equal(toolLabel('toString'), 'toString');
    assert.equal(resultPreview('x'.repeat(50)), 'x'.repeat(50));
    assert.equal(resultPreview('x'.repeat(51)), `${'x'.repeat(50)}…`);
    // UTF-16 code units: an emoji counts two.
    assert.equal(resultPreview(`${'x'.repeat(48)}😀y`), `${'x'.repeat(48)}😀…`);
  });
});

describe('chat history record', () => {
  it('records the conversation with the last words of the user as its text', () => {
    const chatHistory = [
      { role: 'user', content: '第一句' },
      { role: 'assistant', content: '好' },
      { role: 'user', content: '第二句' },
      { role: 'assistant', content: '（AI 回答失败：timeout）' },
    ];
    const record = buildChatRecord({ chatHistory, durationSeconds: 2.5 }, new Date(Date.UTC(2026, 2, 14, 1, 2, 3, 4)));
    assert.deepEqual(
      { ...record, id: undefined },
      {
        id: undefined,
        createdAt: '2026-03-14T01:02:03.004Z',
        recordType: 'chat',
        rawText: '第二句',
        polishedText: null,
        injectedText: '',
        chatTurns: chatHistory,
        durationSeconds: 2.5,
      },
    );
    assert.match(record.id, /^1773450123004-[0-9a-z]{1,6}$/);
    // A typed turn has no duration; a history without a user turn has an empty text.
    const typed = buildChatRecord({ chatHistory: [{ role: 'assistant', content: 'hi' }] });
    assert.equal('durationSeconds' in typed, false);
    assert.equal(typed.rawText, '');
    assert.equal(newChatRecordId(5, () => 0.5), '5-i');
  });
});

describe('first run: own credentials', () => {
  const stored = (edit: (config: AppConfig) => void = () => {}): AppConfig => {
    const config = structuredClone(defaultConfig);
    edit(config);
    return config;
  };

  it('switches only the service whose fields were filled in', () => {
    const config = stored((c) => {
      c.ai.baseUrl = 'https://llm.example/v1';
      c.ai.model = 'm1';
    });
    const filled = (edit: Partial<ReturnType<typeof entriesFrom>>) => ({ ...entriesFrom(config), ...edit });
    const table: Array<[string, ReturnType<typeof entriesFrom>, string[]]> = [
      ['nothing entered', filled({}), []],
      ['blanks only', filled({ appId: '  ', apiKey: ' ' }), []],
      ['app id', filled({ appId: ' 123 ' }), ['stt', 'volcAsr']],
      ['access token', filled({ accessToken: 'tok' }), ['stt', 'volcAsr']],
      ['api key', filled({ apiKey: 'sk-1' }), ['ai']],
      ['address changed', filled({ baseUrl: 'https://other/v1' }), ['ai']],
      ['model changed', filled({ model: 'm2' }), ['ai']],
      ['address unchanged but padded', filled({ baseUrl: ' https://llm.example/v1 ' }), []],
      ['both', filled({ appId: '1', apiKey: 'k' }), ['stt', 'volcAsr', 'ai']],
    ];
    for (const [name, entries, sections] of table) {
      const patch = customServicePatch(config, entries);
      assert.deepEqual(patch === null ? [] : Object.keys(patch), sections, name);
    }
  });

  it('builds whole sections with trimmed values; a blank resource id keeps the stored one', () => {
    const config = stored((c) => {
      c.volcAsr.resourceId = 'volc.custom';
      c.stt.provider = 'local';
      c.volcAsr.enabled = false;
    });
    const patch = customServicePatch(config, {
      appId: ' app ',
      accessToken: ' tok ',
      resourceId: '  ',
      baseUrl: ' https://x/v1 ',
      model: ' m ',
      apiKey: ' key ',
    });
    assert.deepEqual(patch, {
      stt: { ...config.stt, provider: 'volc' },
      volcAsr: { enabled: true, appId: 'app', accessToken: 'tok', resourceId: 'volc.custom', useBuiltin: false },
      ai: { ...config.ai, useBuiltin: false, baseUrl: 'https://x/v1', model: 'm', apiKey: 'key' },
    });
  });
});

describe('first run: microphone level', () => {
  it('is four times the RMS of the centred samples, at most 1', () => {
    assert.equal(levelFromSamples(new Uint8Array(128).fill(128)), 0);
    assert.equal(levelFromSamples(new Uint8Array(0)), 0);
    // A square wave of ±16 around 128: RMS 0.125, level 0.5.
    const square = Uint8Array.from({ length: 128 }, (_, i) => (i % 2 ? 144 : 112));
    assert.equal(levelFromSamples(square), 0.5);
    assert.equal(levelFromSamples(new Uint8Array(128).fill(255)), 1);
  });

  it('names the failure to open the microphone', () => {
    const table: Array<[string, string]> = [
      ['NotAllowedError', '麦克风权限被拒绝，请在系统设置中允许访问后重试。'],
      ['PermissionDeniedError', '麦克风权限被拒绝，请在系统设置中允许访问后重试。'],
      ['NotFoundError', '未找到可用的麦克风设备。'],
      ['DevicesNotFoundError', '未找到可用的麦克风设备。'],
      ['NotReadableError', '无法打开麦克风，请检查设备后重试。'],
    ];
    for (const [name, text] of table) assert.equal(microphoneErrorText(Object.assign(new Error('x'), { name })), text, name);
    assert.equal(microphoneErrorText('boom'), '无法打开麦克风，请检查设备后重试。');
  });
});
