import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { formatRelativeTime } from '../../src/views/records/relativeTime';
import { splitImportText } from '../../src/views/records/importText';
import { newManualWords, newWordError, newWordId, uniqueKeys, withDescription, withPoorQualityToggled, withWordsPrepended } from '../../src/views/records/listEdits';
import { sameHotkey } from '../../src/views/settings/hotkeyClash';
import { recognitionRowPatch, selectedRecognitionRow } from '../../src/views/settings/recognition';
import type { DictionaryWord, HistoryRecord } from '../../src/bridge/types';

describe('formatRelativeTime', () => {
  const now = Date.parse('2026-03-14T12:00:00Z');
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const s = 1000;
  const min = 60 * s;
  const h = 60 * min;
  const d = 24 * h;

  it('counts minutes, hours and days, then shows the date', () => {
    const table: Array<[string, string, string]> = [
      ['59 s', ago(59 * s), '刚刚'],
      ['in the future', ago(-5 * min), '刚刚'],
      ['1 min', ago(min), '1 分钟前'],
      ['59:59', ago(59 * min + 59 * s), '59 分钟前'],
      ['60 min', ago(h), '1 小时前'],
      ['23:59 h', ago(23 * h + 59 * min), '23 小时前'],
      ['24 h', ago(d), '1 天前'],
      ['6 d 23 h', ago(6 * d + 23 * h), '6 天前'],
      // Midday in UTC is the same calendar day in the time zones the tests run in.
      ['7 d', ago(7 * d), '2026/3/7'],
      ['a year', '2025-03-14T12:00:00.000Z', '2025/3/14'],
      ['not a date', 'yesterday-ish', ''],
    ];
    for (const [name, createdAt, expected] of table) assert.equal(formatRelativeTime(createdAt, now), expected, name);
  });

  it('writes dates the way the zh-CN locale does', () => {
    for (const iso of ['2025-03-14T12:00:00Z', '2024-12-31T12:00:00Z', '2026-01-05T12:00:00Z']) {
      assert.equal(formatRelativeTime(iso, now + 400 * 86_400_000), new Date(iso).toLocaleDateString('zh-CN'), iso);
    }
  });
});

describe('splitImportText', () => {
  const long = (n: number) => 'x'.repeat(n);
  it('splits at white space and list punctuation, drops repeats, long pieces and known words', () => {
    const table: Array<[string, string, string[], string[]]> = [
      ['the placeholder', 'OpenTelemetry Kubernetes\n大模型 向量数据库 RAG', [], ['OpenTelemetry', 'Kubernetes', '大模型', '向量数据库', 'RAG']],
      ['full-width list punctuation, case repeats', 'Kubernetes，kubernetes、KUBERNETES; Docker', [], ['Kubernetes', 'Docker']],
      ['full stops stay inside', 'foo.bar。', [], ['foo.bar。']],
      ['tab, U+3000, U+00A0, U+FEFF', 'a\tb\u3000c\u00a0d\ufeffe', [], ['a', 'b', 'c', 'd', 'e']],
      ['64 units stay, 65 go', `${long(65)} ${long(64)}`, [], [long(64)]],
      ['32 astral characters are 64 units; 33 are too long', `${'😀'.repeat(33)} ${'😀'.repeat(32)}`, [], ['😀'.repeat(32)]],
      ['known words, without case', 'claude GPT', ['Claude'], ['GPT']],
      ['a repeat of a known word', 'Claude CLAUDE x', ['claude'], ['x']],
      ['only separators', ' \n ，;  ', [], []],
      ['separators at both ends', ';;a;;', [], ['a']],
    ];
    for (const [name, text, existing, expected] of table) assert.deepEqual(splitImportText(text, existing), expected, name);
  });
});

describe('list edits', () => {
  const word = (id: string, text: string, extra: Partial<DictionaryWord> = {}): DictionaryWord => ({ id, text, source: 'manual', ...extra });

  it('new words go first, except those the stored list gained meanwhile', () => {
    const stored = [word('1', 'Claude', { frequency: 7 })];
    assert.deepEqual(withWordsPrepended(stored, [word('2', 'claude'), word('3', 'GPT'), word('4', 'gpt')]), [word('3', 'GPT'), ...stored]);
    assert.equal(withWordsPrepended(stored, [word('2', 'CLAUDE')]), null);
  });

  it('editing a description keeps the count; an empty one removes the key; an unknown id changes nothing', () => {
    const stored = [word('1', 'a', { description: 'old', frequency: 3, source: 'auto' })];
    assert.deepEqual(withDescription(stored, '1', 'new'), [word('1', 'a', { description: 'new', frequency: 3, source: 'auto' })]);
    const cleared = withDescription(stored, '1', '');
    assert.deepEqual(cleared, [word('1', 'a', { frequency: 3, source: 'auto' })]);
    assert.equal('description' in cleared[0], false);
    assert.deepEqual(withDescription(stored, 'gone', 'x'), stored);
  });

  it('toggles the stored flag by id (absent counts as off)', () => {
    const record = { id: 'r', createdAt: '', recordType: 'transcription', rawText: '', polishedText: null, injectedText: '', chatTurns: [] } as HistoryRecord;
    const once = withPoorQualityToggled([record], 'r');
    assert.equal(once[0].poorQuality, true);
    assert.equal(withPoorQualityToggled(once, 'r')[0].poorQuality, false);
  });

  it('word ids have the record id form and are unique in the list and the batch', () => {
    assert.match(newWordId(new Set(), 1700000000000, () => 0.5), /^1700000000000-[0-9a-z]{1,6}$/);
    // A random source that repeats itself still ends with a free id.
    const taken = new Set(['5-i']);
    assert.equal(newWordId(taken, 5, () => 0.5), '5-000000');
    const existing = [word('1', 'a')];
    const batch = newManualWords(Array.from({ length: 500 }, (_, i) => `w${i}`), existing);
    assert.equal(new Set([...batch, ...existing].map((entry) => entry.id)).size, 501);
    assert.ok(batch.every((entry) => entry.source === 'manual' && !('description' in entry)));
    // Lists from before hold repeated ids; each row still gets a key of its own.
    assert.deepEqual(uniqueKeys(['a', 'b', 'a', 'a']), ['a', 'b', 'a#1', 'a#2']);
  });

  it('checks a new word: empty, over 64 units, known without case', () => {
    const table: Array<[string, string | null]> = [
      ['', '请输入词汇'],
      ['x'.repeat(65), '词汇长度不能超过 64 个字符'],
      ['x'.repeat(64), null],
      ['😀'.repeat(33), '词汇长度不能超过 64 个字符'],
      ['claude', '该词汇已存在'],
      ['Kubernetes', null],
    ];
    for (const [value, error] of table) assert.equal(newWordError(value, ['Claude']), error, value);
  });
});

describe('settings helpers', () => {
  it('two hotkeys clash regardless of case, key spelling and modifier order', () => {
    const table: Array<[string, string, boolean]> = [
      ['Alt+.', 'Alt+Period', true],
      ['alt+/', 'ALT+SLASH', true],
      ['Ctrl+Alt+K', 'Alt+Ctrl+k', true],
      ['Control+K', 'Ctrl+K', true],
      ['Alt+Space', 'Alt+Slash', false],
      ['Alt+K', 'K', false],
      ['', '', false],
    ];
    for (const [a, b, same] of table) assert.equal(sameHotkey(a, b), same, `${a} / ${b}`);
  });

  it('the selected recognition row and what each row writes', () => {
    const base = {
      stt: { modelId: 'sensevoice-small', language: 'zh-CN', provider: 'volc' },
      volcAsr: { enabled: true, appId: 'app', accessToken: 'tok', resourceId: 'r', useBuiltin: true },
    };
    const table: Array<[string, string, boolean, string | null]> = [
      ['volc', 'sensevoice-small', true, 'volc'],
      ['volc', '', false, 'volc-custom'],
      ['sensevoice', '', true, 'sensevoice-small'],
      ['sensevoice', 'whisper-medium', true, null],
    ];
    for (const [provider, modelId, useBuiltin, row] of table) {
      const config = { stt: { ...base.stt, provider, modelId }, volcAsr: { ...base.volcAsr, useBuiltin } };
      assert.equal(selectedRecognitionRow(config), row, `${provider}/${modelId}/${useBuiltin}`);
    }
    // Credentials are carried, never cleared.
    assert.deepEqual(recognitionRowPatch('sensevoice-small', base), {
      stt: { ...base.stt, provider: 'sensevoice', modelId: 'sensevoice-small' },
      volcAsr: { ...base.volcAsr, enabled: false },
    });
    assert.deepEqual(recognitionRowPatch('volc-custom', base).volcAsr, { ...base.volcAsr, enabled: true, useBuiltin: false });
  });
});
