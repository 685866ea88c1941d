// The gate in front of `start_session`: a session starts only when the system permissions are
// granted and the services it needs are usable, so the user never records into a session that
// cannot finish. A refusal names its reason so the caller can tell the user and ask for the
// missing permissions.
import { getAppStatus, getSttModels, requestPlatformPermissions } from '../bridge/commands';
import { invoke, listen, type Unlisten } from '../bridge/ipc';
import type { AppConfig, AppStatus, SessionConfig } from '../bridge/types';
import { buildServiceStatus } from './serviceStatus';

export type BlockReason = 'permissions' | 'service';

export const PERMISSIONS_NOT_READY_MESSAGE = '系统权限未就绪，请允许麦克风和辅助功能';
export const SERVICE_NOT_READY_MESSAGE = '请检查服务是否已就绪';

export class WorkflowNotReadyError extends Error {
  readonly blockReason: BlockReason;

  constructor(blockReason: BlockReason) {
    super(blockReason === 'permissions' ? PERMISSIONS_NOT_READY_MESSAGE : SERVICE_NOT_READY_MESSAGE);
    this.name = 'WorkflowNotReadyError';
    this.blockReason = blockReason;
  }
}

export interface WorkflowReadiness {
  ready: boolean;
  permsReady: boolean;
  serviceReady: boolean;
  blockReason?: BlockReason;
}

/**
 * Feeds every new permission status to `callback`: those the native side announces, and a
 * fresh one after each settings change. Resolves with the function that ends both.
 */
export async function subscribeAppStatus(callback: (status: AppStatus) => void): Promise<Unlisten> {
  const stopStatus = await listen<AppStatus>('app:status', callback);
  let stopConfig: Unlisten;
  try {
    stopConfig = await listen('config:updated', () => {
      getAppStatus().then(callback, (error: unknown) => console.error('[status] get_app_status failed:', error));
    });
  } catch (error) {
    stopStatus();
    throw error;
  }
  return () => {
    stopStatus();
    stopConfig();
  };
}

export async function checkWorkflowReady(config: AppConfig, isLoggedIn: boolean): Promise<WorkflowReadiness> {
  const [status, models] = await Promise.all([getAppStatus(), getSttModels()]);
  const permsReady = status.ready === true;
  const serviceReady = buildServiceStatus(config, isLoggedIn, models).ready;
  if (permsReady && serviceReady) return { ready: true, permsReady, serviceReady };
  return { ready: false, permsReady, serviceReady, blockReason: permsReady ? 'service' : 'permissions' };
}

/**
 * Starts a session once the gate lets it through. The check looks at the settings and the
 * native answers only, never at the kind of session: every kind needs the same services.
 */
export async function startSession(
  sessionConfig: SessionConfig,
  { appConfig, isLoggedIn }: { appConfig: AppConfig; isLoggedIn: boolean },
): Promise<void> {
  const readiness = await checkWorkflowReady(appConfig, isLoggedIn);
  if (!readiness.ready) throw new WorkflowNotReadyError(readiness.blockReason ?? 'service');
  await invoke<null>('start_session', { config: sessionConfig });
}

/** Asks the system for the missing permissions; any other reason needs no request. */
export async function requestPermissionsFor(blockReason: BlockReason): Promise<void> {
  if (blockReason === 'permissions') await requestPlatformPermissions();
}
