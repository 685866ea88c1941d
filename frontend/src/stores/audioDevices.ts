import { useEffect } from 'react';
import { create } from 'zustand';
import { listAudioDevices, setAudioDevice } from '../bridge/commands';
import type { DeviceInfo } from '../bridge/types';

interface AudioDeviceStore {
  devices: DeviceInfo[];
  /** The device chosen on this page, or null. */
  selectedDeviceId: string | null;
  setDevices: (devices: DeviceInfo[]) => void;
  setSelectedDevice: (id: string | null) => void;
}

export const useAudioDeviceStore = create<AudioDeviceStore>()((set) => ({
  devices: [],
  selectedDeviceId: null,
  setDevices: (devices) => set({ devices }),
  setSelectedDevice: (selectedDeviceId) => set({ selectedDeviceId }),
}));

export async function loadAudioDevices(): Promise<void> {
  try {
    useAudioDeviceStore.getState().setDevices(await listAudioDevices());
  } catch (error) {
    console.error('[audio] failed to list input devices:', error);
  }
}

/** Chooses the input device for this run of the program (the settings file is not changed). */
export async function selectAudioDevice(id: string): Promise<void> {
  await setAudioDevice(id);
  useAudioDeviceStore.getState().setSelectedDevice(id);
}

export function useAudioDevices(): {
  devices: DeviceInfo[];
  selectedDeviceId: string | null;
  selectDevice: (id: string) => Promise<void>;
} {
  const devices = useAudioDeviceStore((state) => state.devices);
  const selectedDeviceId = useAudioDeviceStore((state) => state.selectedDeviceId);
  useEffect(() => {
    void loadAudioDevices();
  }, []);
  return { devices, selectedDeviceId, selectDevice: selectAudioDevice };
}
