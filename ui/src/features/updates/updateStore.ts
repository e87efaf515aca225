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
  /** The reason the last failed check's reply carries. */
  checkError: string | null;
  /** Why this copy is not checked at all, as the back end words it (a copy installed by a
   *  package, whose updates come from the system's package manager; a build without a
   *  feed); null when the last check was made. */
  checkRefusal: string | null;
  /** A check has answered since the start. */
  checked: boolean;
  postUpdateVersion: string | null;
  postUpdateDismissed: boolean;
  gemmaRedownloadNeeded: boolean;
  gemmaRedownloadState: RedownloadState;
  gemmaRedownloadError: string | null;
  setStatus: (status: UpdateStatus) => void;
  setAvailable: (version: string) => void;
  setProgress: (percent: number) => void;
  setError: (text: string) => void;
  /** The answer of a check: none (it was made), the reason it failed, or its refusal. */
  setCheckAnswer: (answer: { error?: string; refusal?: string }) => void;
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
    checkError: null as string | null,
    checkRefusal: null as string | null,
    checked: false,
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
  setCheckAnswer: ({ error, refusal }) =>
    set({ checked: true, checkFailed: error !== undefined, checkError: error ?? null, checkRefusal: refusal ?? null }),
  reset: () => set({ status: "idle", version: null, progress: 0, error: null }),
  setPostUpdate: (postUpdateVersion, gemmaRedownloadNeeded) =>
    set({ postUpdateVersion, gemmaRedownloadNeeded, postUpdateDismissed: false }),
  dismissPostUpdate: () => set({ postUpdateDismissed: true }),
  setGemmaRedownloadState: (gemmaRedownloadState, gemmaRedownloadError) =>
    set({ gemmaRedownloadState, gemmaRedownloadError }),
  clearGemmaRedownloadNeeded: () => set({ gemmaRedownloadNeeded: false }),
}));
