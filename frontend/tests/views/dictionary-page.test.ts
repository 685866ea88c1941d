import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow } from '../harness/browser';
import type { HandlerSpec } from '../harness/fakeTypes';
import { openMainPage } from '../harness/mainWindow';
import { callsOf, settlePage, until, waitForCalls } from '../harness/wait';

let harness: FrontendHarness;
let defaults: any;
before(async () => {
  harness = await FrontendHarness.start();
  defaults = await harness.nativeDefaults();
});
after(async () => {
  await harness?.stop();
});

const WORDS = [
  { id: 'w1', text: 'Claude', source: 'manual', description: '一个大模型服务', frequency: 5 },
  { id: 'w2', text: 'Kubernetes', source: 'auto', frequency: 2 },
  { id: 'w3', text: 'RAG', source: 'learned', frequency: 0 },
];
const ID_FORM = /^\d{13}-[0-9a-z]{1,6}$/;

async function openDictionary(words: unknown[] = WORDS, handlers: Record<string, HandlerSpec> = {}): Promise<AppWindow> {
  const config = structuredClone(defaults);
  config.general.onboardingCompleted = true;
  config.dictionary.words = structuredClone(words);
  return openMainPage(harness, { config, nav: '词典', pageTestId: 'dictionary-page', handlers });
}

const rows = (win: AppWindow) => win.page.getByTestId('dictionary-word');
const rowTexts = (win: AppWindow) => rows(win).locator('.font-mono').allInnerTexts();
const row = (win: AppWindow, text: string) => rows(win).filter({ has: win.page.getByText(text, { exact: true }) });
const sent = async (win: AppWindow) => (await callsOf(win, 'update_config')).map((call) => (call.args.partial as any).dictionary);
const filterButton = (win: AppWindow, name: string) => win.page.getByRole('group', { name: '来源' }).getByRole('button', { name });
/** Changes the stored words the way the native side does between announcements. */
const storeNatively = (win: AppWindow, edit: string) =>
  win.page.evaluate((body) => new Function('words', body)((globalThis as any).__fake.config.dictionary.words), edit);

describe('dictionary page', () => {
  it('filters by origin, with an empty state per filter; 导出 needs at least one word', async () => {
    let win = await openDictionary();
    assert.deepEqual(await rowTexts(win), ['Claude', 'Kubernetes', 'RAG']);
    assert.ok((await row(win, 'Claude').innerText()).includes('一个大模型服务'));
    assert.deepEqual(await rows(win).locator('span.rounded-full').allInnerTexts(), ['手动', '自动', '自动']);
    await filterButton(win, '自动').click();
    assert.deepEqual(await rowTexts(win), ['Kubernetes'], 'an unknown origin is listed only under 所有');
    await filterButton(win, '手动').click();
    assert.deepEqual(await rowTexts(win), ['Claude']);
    await win.context.close();

    win = await openDictionary([WORDS[1]]);
    await filterButton(win, '手动').click();
    assert.ok((await win.page.getByTestId('dictionary-empty').innerText()).includes('还没有手动词汇'));
    assert.equal(await win.page.getByRole('button', { name: '导出' }).isEnabled(), true);
    await win.context.close();

    win = await openDictionary([]);
    assert.ok((await win.page.getByTestId('dictionary-empty').innerText()).includes('还没有词汇'));
    await filterButton(win, '自动').click();
    assert.ok((await win.page.getByTestId('dictionary-empty').innerText()).includes('还没有自动学习词汇'));
    assert.equal(await win.page.getByRole('button', { name: '导出' }).isEnabled(), false);
    assert.equal(await win.page.getByRole('switch', { name: '自动学习' }).isChecked(), true);
    await win.context.close();
  });

  it('adds a checked word first, keeping what was stored meanwhile, and shows every word', async () => {
    const win = await openDictionary();
    await filterButton(win, '自动').click();
    await win.page.getByRole('button', { name: '新词' }).click();
    const dialog = win.page.getByTestId('dictionary-add-dialog');
    await dialog.waitFor();
    const word = dialog.getByRole('textbox', { name: '词汇' });
    assert.equal(await word.evaluate((el) => el === document.activeElement), true);

    const table: Array<[string, string]> = [
      ['', '请输入词汇'],
      ['    ', '请输入词汇'],
      ['x'.repeat(65), '词汇长度不能超过 64 个字符'],
      ['  claude  ', '该词汇已存在'],
      ['CLAUDE', '该词汇已存在'],
    ];
    for (const [typed, error] of table) {
      await word.fill(typed);
      await word.press('Enter');
      assert.equal(await dialog.getByRole('alert').innerText(), error, JSON.stringify(typed));
    }
    await word.press('End');
    await word.press('Backspace');
    assert.equal(await dialog.getByRole('alert').count(), 0, 'typing clears the error');
    // Neither Escape nor a click beside the card closes the dialog.
    await win.page.keyboard.press('Escape');
    await win.page.mouse.click(700, 60);
    assert.equal(await dialog.count(), 1);
    assert.equal((await callsOf(win, 'update_config')).length, 0);

    // Learned on the native side meanwhile, and a dictation count raised without announcement.
    await storeNatively(win, "words.unshift({ id: 'native', text: 'Docker', source: 'auto', frequency: 1 }); words[1].frequency = 9;");
    await word.fill('  Terraform  ');
    await dialog.getByRole('textbox', { name: '描述' }).fill('   ');
    await dialog.getByRole('button', { name: '添加' }).click();
    await dialog.waitFor({ state: 'detached' });
    const [patch] = await sent(win);
    assert.deepEqual(Object.keys(patch), ['words']);
    assert.match(patch.words[0].id, ID_FORM);
    assert.deepEqual({ ...patch.words[0], id: 'new' }, { id: 'new', text: 'Terraform', source: 'manual' });
    assert.deepEqual(patch.words.slice(1), [{ id: 'native', text: 'Docker', source: 'auto', frequency: 1 }, { ...WORDS[0], frequency: 9 }, WORDS[1], WORDS[2]]);
    assert.equal(await filterButton(win, '所有').getAttribute('aria-pressed'), 'true');
    await until(async () => (await rowTexts(win))[0] === 'Terraform', 'the new word first');

    // A word the stored list gained since the page checked it is not added twice.
    await win.page.getByRole('button', { name: '新词' }).click();
    await storeNatively(win, "words.unshift({ id: 'native2', text: 'Helm', source: 'auto', frequency: 1 });");
    await dialog.getByRole('textbox', { name: '词汇' }).fill('helm');
    await dialog.getByRole('textbox', { name: '词汇' }).press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await settlePage(win);
    assert.equal((await callsOf(win, 'update_config')).length, 1, 'nothing left to write');
    await win.context.close();
  });

  it('edits a description in place, deletes by id and switches learning, each on the stored list', async () => {
    const win = await openDictionary();
    await storeNatively(win, 'words[0].frequency = 12;');
    await row(win, 'Claude').getByRole('button', { name: '编辑' }).click();
    const dialog = win.page.getByTestId('dictionary-edit-dialog');
    assert.ok((await dialog.innerText()).includes('为"Claude"添加描述，帮助 AI 更准确地理解和替换这个词。'));
    const field = dialog.getByRole('textbox', { name: '描述' });
    assert.equal(await field.inputValue(), '一个大模型服务');
    await field.fill('  ');
    await dialog.getByRole('button', { name: '保存' }).click();
    await waitForCalls(win, 'update_config');
    assert.deepEqual((await sent(win))[0].words[0], { id: 'w1', text: 'Claude', source: 'manual', frequency: 12 });

    await row(win, 'Kubernetes').getByRole('button', { name: '删除' }).click();
    await waitForCalls(win, 'update_config', 2);
    assert.deepEqual((await sent(win))[1].words.map((entry: any) => entry.id), ['w1', 'w3']);

    await win.page.getByText('自动学习', { exact: true }).click();
    await waitForCalls(win, 'update_config', 3);
    assert.deepEqual((await sent(win))[2], { words: [{ id: 'w1', text: 'Claude', source: 'manual', frequency: 12 }, WORDS[2]], autoLearnEnabled: false });
    await until(async () => !(await win.page.getByRole('switch', { name: '自动学习' }).isChecked()), 'switch off');
    await row(win, 'RAG').getByRole('button', { name: '删除' }).click();
    await waitForCalls(win, 'update_config', 4);
    assert.deepEqual((await sent(win))[3], { words: [{ id: 'w1', text: 'Claude', source: 'manual', frequency: 12 }] });
    assert.equal(await win.page.evaluate(() => (globalThis as any).__fake.config.dictionary.autoLearnEnabled), false);
    await win.context.close();
  });

  it('exports every text in stored order; a failure shows its text, a cancel nothing', async () => {
    const win = await openDictionary(WORDS, { export_dictionary: { sequence: [{ value: false }, { reject: 'Permission denied (os error 13)' }, { value: true }] } });
    await filterButton(win, '手动').click();
    const exportButton = win.page.getByRole('button', { name: '导出' });
    await exportButton.click();
    const [call] = await waitForCalls(win, 'export_dictionary');
    assert.deepEqual(call.args, { words: ['Claude', 'Kubernetes', 'RAG'] });
    await settlePage(win);
    assert.equal(await win.page.getByTestId('export-error').count(), 0);
    await exportButton.click();
    await win.page.getByTestId('export-error').waitFor();
    assert.equal(await win.page.getByTestId('export-error').innerText(), 'Permission denied (os error 13)');
    await exportButton.click();
    await waitForCalls(win, 'export_dictionary', 3);
    await until(async () => (await win.page.getByTestId('export-error').count()) === 0, 'the next export clears it');
    await win.context.close();
  });
});

describe('dictionary import', () => {
  const utf8 = (text: string) => Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(text, 'utf8')]);
  const utf16le = (text: string) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);

  it('counts new words as typed and loaded (BOMs dropped, the same file again), then adds them first', async () => {
    const win = await openDictionary();
    await filterButton(win, '手动').click();
    await win.page.getByRole('button', { name: '导入' }).click();
    const dialog = win.page.getByTestId('dictionary-import-dialog');
    const field = dialog.getByRole('textbox', { name: '导入文本' });
    const count = dialog.getByTestId('import-count');
    const confirm = dialog.getByRole('button', { name: /^导入/ });
    assert.equal(await count.count(), 0, 'no count line while empty');
    assert.equal(await confirm.isEnabled(), false);

    await field.fill(' \n ');
    assert.equal(await count.innerText(), '没有可导入的新词汇');
    assert.equal(await confirm.isEnabled(), false);
    await field.fill('abc');
    assert.equal(await count.innerText(), '将新增 1 个词汇');
    assert.equal(await confirm.innerText(), '导入 (1)');

    const input = dialog.getByTestId('import-file');
    await input.setInputFiles({ name: 'words.txt', mimeType: 'text/plain', buffer: utf8('Docker\nclaude') });
    await until(async () => (await field.inputValue()).includes('Docker'), 'first file');
    assert.equal(await field.inputValue(), 'abc\nDocker\nclaude');
    assert.equal(await count.innerText(), '将新增 2 个词汇');
    const wide = { name: 'more.txt', mimeType: 'text/plain', buffer: utf16le('大模型，RAG、Docker') };
    await input.setInputFiles(wide);
    await until(async () => (await field.inputValue()).includes('大模型'), 'second file');
    assert.equal(await field.inputValue(), 'abc\nDocker\nclaude\n大模型，RAG、Docker');
    await input.setInputFiles(wide);
    await until(async () => (await field.inputValue()).split('大模型').length === 3, 'the same file again');
    assert.equal(await count.innerText(), '将新增 3 个词汇');
    // A file over the bound is left unread, like one that cannot be read; the next one is read.
    const huge = Buffer.alloc(8 * 1024 * 1024 + 1, 'a');
    await input.setInputFiles({ name: 'huge.txt', mimeType: 'text/plain', buffer: huge });
    await input.setInputFiles({ name: 'last.txt', mimeType: 'text/plain', buffer: utf8('Helm') });
    await until(async () => (await field.inputValue()).endsWith('Helm'), 'the file after the huge one');
    // Time for the huge file's read to land, had it been started.
    await win.page.waitForTimeout(2000);
    assert.equal(await field.inputValue(), 'abc\nDocker\nclaude\n大模型，RAG、Docker\n大模型，RAG、Docker\nHelm');
    assert.equal(await count.innerText(), '将新增 4 个词汇');

    await confirm.click();
    await dialog.waitFor({ state: 'detached' });
    const [patch] = await sent(win);
    assert.deepEqual(patch.words.slice(0, 4).map((entry: any) => [entry.text, entry.source, 'description' in entry]), [
      ['abc', 'manual', false],
      ['Docker', 'manual', false],
      ['大模型', 'manual', false],
      ['Helm', 'manual', false],
    ]);
    assert.ok(patch.words.slice(0, 4).every((entry: any) => ID_FORM.test(entry.id)));
    assert.equal(new Set(patch.words.map((entry: any) => entry.id)).size, 7);
    assert.deepEqual(patch.words.slice(4), WORDS);
    assert.equal(await filterButton(win, '所有').getAttribute('aria-pressed'), 'true');
    await until(async () => (await rowTexts(win)).join() === 'abc,Docker,大模型,Helm,Claude,Kubernetes,RAG', 'imported first');
    await win.context.close();
  });
});
