import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow } from '../harness/browser';
import { buildMountPage } from '../harness/mountBuild';

let harness: FrontendHarness;
before(async () => {
  harness = await FrontendHarness.start(await buildMountPage());
});
after(async () => {
  await harness?.stop();
});

interface Message {
  content: string;
  isMarkdown?: boolean;
  className?: string;
}

async function render(messages: Message[]): Promise<AppWindow> {
  const win = await harness.open({
    viewport: { width: 520, height: 400 },
    path: `/index.html?component=markdown&props=${encodeURIComponent(JSON.stringify({ messages }))}`,
  });
  await win.page.getByTestId('message-0').waitFor();
  return win;
}

const html = (win: AppWindow, index: number) => win.page.getByTestId(`message-${index}`).evaluate((el) => el.firstElementChild!.innerHTML);

describe('message Markdown', () => {
  it('plain messages stay as typed; an empty one shows nothing in either mode', async () => {
    const win = await render([
      { content: '# 标题 *强调* \n- 项', isMarkdown: false, className: 'inline' },
      { content: '', isMarkdown: false },
      { content: '', isMarkdown: true },
    ]);
    const plain = win.page.getByTestId('message-0').locator('span.inline');
    assert.equal(await plain.textContent(), '# 标题 *强调* \n- 项');
    assert.equal(await plain.evaluate((el) => el.children.length), 0);
    assert.equal(await win.page.getByTestId('message-1').innerText(), '');
    assert.equal(await html(win, 2), '');
    await win.context.close();
  });

  it('keeps single line breaks inside a paragraph and splits at an empty line', async () => {
    const win = await render([{ content: '第一行\n第二行\n\n第二段', isMarkdown: true }]);
    const paragraphs = win.page.getByTestId('message-0').locator('p');
    assert.equal(await paragraphs.count(), 2);
    assert.equal(await paragraphs.first().innerText(), '第一行\n第二行');
    assert.equal(await paragraphs.first().evaluate((el) => getComputedStyle(el).whiteSpace), 'pre-wrap');
    await win.context.close();
  });

  it('renders the GitHub extensions and opens links outside', async () => {
    const win = await render([
      {
        content: '~~旧~~ https://example.com/a\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] 完成\n\n脚注[^1]\n\n[^1]: 说明',
        isMarkdown: true,
      },
    ]);
    const message = win.page.getByTestId('message-0');
    assert.equal(await message.locator('del').innerText(), '旧');
    assert.equal(await message.locator('table td').count(), 2);
    assert.equal(await message.locator('input[type="checkbox"][checked]').count(), 1);
    assert.ok((await message.locator('a[href="#user-content-fn-1"]').count()) === 1);
    const autolink = message.locator('a[href="https://example.com/a"]');
    assert.equal(await autolink.getAttribute('target'), '_blank');
    assert.equal(await autolink.getAttribute('rel'), 'noopener noreferrer');
    await win.context.close();
  });

  it('shows HTML as text, empties unsafe addresses, and never loads an image', async () => {
    const win = await render([
      {
        content:
          '<b>粗</b><img src="https://tracker.example/p.gif"> [坏](javascript:alert(1)) [好](mailto:a@b.c) [相对](docs/x)\n\n![图表](https://tracker.example/chart.png) ![](https://tracker.example/noalt.png)',
        isMarkdown: true,
      },
    ]);
    const requests: string[] = [];
    win.page.on('request', (request) => requests.push(request.url()));
    const message = win.page.getByTestId('message-0');
    assert.ok((await message.innerText()).includes('<b>粗</b><img src="https://tracker.example/p.gif">'));
    assert.equal(await message.locator('b').count(), 0);
    assert.equal(await message.getByText('坏').getAttribute('href'), '');
    assert.equal(await message.getByText('好').getAttribute('href'), 'mailto:a@b.c');
    assert.equal(await message.getByText('相对').getAttribute('href'), 'docs/x');
    assert.equal(await message.locator('img').count(), 0);
    const images = message.locator('a[data-image-link]');
    assert.deepEqual(await images.allInnerTexts(), ['图表', 'https://tracker.example/noalt.png']);
    assert.equal(await images.first().getAttribute('href'), 'https://tracker.example/chart.png');
    await win.page.waitForTimeout(100);
    const page = await win.page.evaluate(() => performance.getEntriesByType('resource').map((entry) => entry.name));
    assert.deepEqual([...requests, ...page].filter((url) => url.includes('tracker.example')), []);
    await win.context.close();
  });
});
