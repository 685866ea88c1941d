import type { AppWindow, FrontendHarness } from './browser';
import type { HandlerSpec } from './fakeTypes';
import { settlePage, waitForCalls } from './wait';

/** What the main window asks for as it comes up, answered as for a ready program, signed out. */
export const READY_MAIN_HANDLERS: Record<string, HandlerSpec> = {
  get_app_status: { value: { ready: true, checks: [] } },
  get_stt_models: { value: [] },
  auth_get_status: { value: { isRegistered: true, isLoggedIn: false, user: null, expiresAt: null, serverUrl: '' } },
  auth_refresh_if_needed: { value: null },
};

/** Opens the main window with `config` and goes to the sidebar's page `nav` (test id `pageTestId`). */
export async function openMainPage(
  harness: FrontendHarness,
  {
    config,
    nav,
    pageTestId,
    clock = false,
    handlers = {},
  }: { config: unknown; nav: string; pageTestId: string; clock?: boolean; handlers?: Record<string, HandlerSpec> },
): Promise<AppWindow> {
  const win = await harness.open({ label: 'main', clock, config, handlers: { ...READY_MAIN_HANDLERS, ...handlers } });
  await win.page.getByTestId('main-shell').waitFor();
  await waitForCalls(win, 'get_config');
  await settlePage(win);
  await win.page.locator('nav').getByRole('button', { name: nav }).click();
  await win.page.getByTestId(pageTestId).waitFor();
  return win;
}
