import { lazy, type ComponentType } from "react";

// A view whose script is fetched on its own: `load` fetches it (ahead of time, or again after
// a failure), and `View` draws it, at once when the script is already there.

export interface LazyView<P> {
  View: ComponentType<P>;
  load: () => Promise<unknown>;
}

export function lazyView<P extends object>(importView: () => Promise<ComponentType<P>>): LazyView<P> {
  let loaded: { default: ComponentType<P> } | null = null;
  let loading: Promise<{ default: ComponentType<P> }> | null = null;
  const load = () => {
    loading ??= importView().then(
      (view) => (loaded = { default: view }),
      (err: unknown) => {
        // A failed fetch may be tried again by the next drawing.
        loading = null;
        throw err;
      },
    );
    return loading;
  };
  // Once the script is loaded, the view is drawn in the same pass that chooses it: the
  // answer below calls back at once, so the view never shows its empty fallback.
  const View = lazy(() =>
    loaded ? ({ then: (done: (m: { default: ComponentType<P> }) => void) => done(loaded!) } as never) : load(),
  );
  return { View, load };
}
