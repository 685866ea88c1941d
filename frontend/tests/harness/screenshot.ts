// Saves a picture of one window's page, for looking at by eye:
//   node --import tsx tests/harness/screenshot.ts <label> <light|dark> <out.png> [width height]
import { FrontendHarness } from './browser';

const [label = 'main', theme = 'dark', out = 'screenshot.png', width = '900', height = '640'] = process.argv.slice(2);
const harness = await FrontendHarness.start();
try {
  const win = await harness.open({
    label,
    theme: theme === 'light' ? 'light' : null,
    viewport: { width: Number(width), height: Number(height) },
  });
  await win.page.locator('#root > *').first().waitFor();
  await win.page.screenshot({ path: out, omitBackground: true });
  console.log(`saved ${out}`);
} finally {
  await harness.stop();
}
