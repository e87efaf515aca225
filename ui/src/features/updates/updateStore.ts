import { create } from "zustand";

export type UpdateStatus = "idle" | "checking" | "available" | "downloading" | "ready" | "error" | "dismissed";
export type RedownloadState = "idle" | "working" | "done" | "error";

export interface UpdateState {
  status: UpdateStatus;
  version: string | null;
  progress: number;
  error: string | null;
  /** The last check of the feed, by hand or in the background, failed. */
  checkFailed: boolean;
  postUpdateVersion: string | null;
  postUpdateDismissed: boolean;
  gemmaRedownloadNeeded: boolean;
  gemmaRedownloadState: RedownloadState;
  gemmaRedownloadError: string | null;
  setStatus: (status: UpdateStatus) => void;
  setAvailable: (version: string) => void;
  setProgress: (percent: number) => void;
  setError: (text: string) => void;
  setCheckFailed: (failed: boolean) => void;
  reset: () => void;
  setPostUpdate: (version: string | null, redownloadNeeded: boolean) => void;
  dismissPostUpdate: () => void;
  setGemmaRedownloadState: (state: RedownloadState, error: string | null) => void;
  clearGemmaRedownloadNeeded: () => void;
}

export function initialUpdateState() {
  return {
    status: "idle" as UpdateStatus,
    version: null as string | null,
    progress: 0,
    error: null as string | null,
    checkFailed: false,
    postUpdateVersion: null as string | null,
    postUpdateDismissed: false,
    gemmaRedownloadNeeded: false,
    gemmaRedownloadState: "idle" as RedownloadState,
    gemmaRedownloadError: null as string | null,
  };
}

export const useUpdateStore = create<UpdateState>()((set) => ({
  ...initialUpdateState(),
  setStatus: (status) => set({ status }),
  setAvailable: (version) => set({ status: "available", version, progress: 0, error: null }),
  setProgress: (progress) => set({ progress }),
  setError: (error) => set({ status: "error", error }),
  setCheckFailed: (checkFailed) => set({ checkFailed }),
  reset: () => set({ status: "idle", version: null, progress: 0, error: null }),
  setPostUpdate: (postUpdateVersion, gemmaRedownloadNeeded) =>
    set({ postUpdateVersion, gemmaRedownloadNeeded, postUpdateDismissed: false }),
  dismissPostUpdate: () => set({ postUpdateDismissed: true }),
  setGemmaRedownloadState: (gemmaRedownloadState, gemmaRedownloadError) =>
    set({ gemmaRedownloadState, gemmaRedownloadError }),
  clearGemmaRedownloadNeeded: () => set({ gemmaRedownloadNeeded: false }),
}));
