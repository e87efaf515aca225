// The chapter editor's life outside React: which chapter is shown, where its state comes
// from and goes to, the slots kept in step with the stores, and the edit and selection
// requests made by other views. `mountChapterEditor` attaches it to a host element and
// returns the function that takes it down.
import { EditorSelection, EditorState, type Extension, type StateEffect } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { flushWordCount, loadChapterText, scheduleWordCount, showChaptersThrough } from "../../../base/session/projectSession";
import { countTreeWords } from "../../../base/textStats";
import { useChapterLoadFailures } from "../../../base/stores/chapterLoadFailures";
import { EditorStateCache } from "../../../base/stores/editorStateCache";
import { useProjectStore } from "../../../base/stores/projectStore";
import { useSettingsStore } from "../../../base/stores/settingsStore";
import { useUiStore } from "../../../base/stores/uiStore";
import { pushToast } from "../../../base/session/toasts";
import type { AppSettings } from "../../../base/types";
import { translateFor } from "../../../i18n/translate";
import type { TranslationKey } from "../../../i18n/en";
import {
  behaviourExtensions,
  behaviourSlot,
  codexLookupFacet,
  createChapterState,
  headerMetaFacet,
  headerSlot,
  lookupSlot,
  wikilinkPressFacet,
  type BehaviourOptions,
  type SlotValues,
} from "./extensions";
import { buildCodexLinkLookup, type CodexLinkLookup } from "./textMarks";
import { flushTypedText } from "./typedText";

export {
  behaviourFor,
  headerMetaFor,
  lockedAsFinal,
  openCodexPeekFromLink,
  selectionReplacement,
  typographyVariables,
  type EditRequest,
  type SelectionRequest,
} from "./chapterInputs";
import {
  behaviourFor,
  headerMetaFor,
  lockedAsFinal,
  openCodexPeekFromLink,
  sameBehaviour,
  selectionOf,
  selectionReplacement,
  typographyVariables,
} from "./chapterInputs";

const projectStore = () => useProjectStore.getState();

function info(key: TranslationKey) {
  const ui = useUiStore.getState();
  pushToast({ kind: "info", message: translateFor(ui.locale, key) });
}

/** A chapter's place on screen, kept with the state it was left in, while that state is held. */
const scrollPlaces = new WeakMap<EditorState, StateEffect<unknown>>();

export class ChapterEditor {
  // One view for the editor's life: a chapter switch gives it the chapter's state, so its
  // element, its focus and its scroller stay; it is made at the first chapter shown and
  // stands in the host while a chapter is shown.
  private shared: EditorView | null = null;
  file: string | null = null;
  private lookup: CodexLinkLookup = new Map();
  private lookupSource: unknown = null;
  private behaviour: BehaviourOptions | null = null;
  // Where the shown chapter belongs: its project, and whether it was an open tab.
  private projectPath: string | null = null;
  private wasOpenTab = false;
  // The shown state was made from the chapter's text just now, so its caret is only the
  // start of the text and not a place the author left it at.
  private fresh = false;

  constructor(readonly host: HTMLElement) {}

  /** The view while a chapter is shown, else null; the keys it has gathered are in its text. */
  get view(): EditorView | null {
    if (this.file === null || !this.shared) return null;
    flushTypedText(this.shared);
    return this.shared;
  }

  private currentLookup(): CodexLinkLookup {
    const entries = projectStore().codexEntries;
    if (entries !== this.lookupSource) {
      this.lookupSource = entries;
      this.lookup = buildCodexLinkLookup(entries);
    }
    return this.lookup;
  }

  private slotValues(file: string): SlotValues {
    return {
      behaviour: behaviourFor(file),
      header: headerMetaFor(projectStore().project, file),
      lookup: this.currentLookup(),
    };
  }

  private listener(file: string): Extension[] {
    return [
      wikilinkPressFacet.of(openCodexPeekFromLink),
      EditorView.updateListener.of((u) => {
        if (!u.docChanged && !u.selectionSet) return;
        EditorStateCache.set(file, u.state);
        projectStore().setActiveSelection(selectionOf(file, u.state));
        if (u.docChanged) {
          projectStore().markDirty(file);
          scheduleWordCount(file);
        }
      }),
    ];
  }

  /**
   * Takes the shown chapter off the view: its state (and its place on screen) into the cache
   * unless a reload is under way, its count flushed. The view stays.
   */
  private takeDown(): void {
    const view = this.shared;
    const file = this.file;
    this.file = null;
    this.behaviour = null;
    if (!view || file === null) return;
    flushTypedText(view);
    const s = projectStore();
    const reloading = file in s.pendingContent;
    const failed = file in useChapterLoadFailures.getState().failed;
    // A closed project or a closed tab has dropped its states; they are not brought back.
    const gone = s.project?.path !== this.projectPath || (this.wasOpenTab && !s.openFiles.includes(file));
    if (!reloading && !failed && !gone) {
      scrollPlaces.set(view.state, view.scrollSnapshot());
      EditorStateCache.set(file, view.state);
      flushWordCount(file);
    }
  }

  /** The view empty and out of the host: no chapter's state is held by it. */
  private clear(): void {
    const view = this.shared;
    if (!view) return;
    view.setState(EditorState.create());
    view.dom.remove();
  }

  /** Shows the active chapter (or nothing), as the stores now say. */
  show(file: string | null): void {
    this.takeDown();
    let state = file === null ? undefined : (EditorStateCache.get(file) as EditorState | undefined);
    const fresh = state === undefined;
    if (file !== null && !state) {
      const text = projectStore().consumePendingContent(file);
      if (text !== undefined) state = createChapterState(text, this.slotValues(file), this.listener(file));
    }
    if (file === null || !state) {
      this.clear();
      return;
    }
    EditorStateCache.set(file, state);
    this.file = file;
    this.projectPath = projectStore().project?.path ?? null;
    this.wasOpenTab = projectStore().openFiles.includes(file);
    let view = this.shared;
    if (!view) {
      view = this.shared = new EditorView({ state, parent: this.host });
    } else {
      if (view.dom.parentNode !== this.host) this.host.appendChild(view.dom);
      view.setState(state);
      // Back to where the chapter was left; a chapter not seen before starts at its top.
      const place = scrollPlaces.get(state);
      if (place) view.dispatch({ effects: place });
      else view.scrollDOM.scrollTop = 0;
    }
    this.fresh = fresh;
    if (!fresh) this.refreshAll();
    else this.behaviour = behaviourFor(file);
    // Counted over the editor's tree: the count of each part is kept for the saves to come.
    projectStore().updateChapterWords(file, countTreeWords(state.doc));
    projectStore().setActiveSelection(selectionOf(file, state));
    this.applyPendingSelection();
    this.applyPendingEdit();
  }

  refreshAll(): void {
    this.refreshBehaviour(true);
    this.refreshHeader();
    this.refreshLookup();
  }

  refreshBehaviour(force = false): void {
    const view = this.view;
    const file = this.file;
    if (!view || file === null) return;
    const next = behaviourFor(file);
    if (!force && this.behaviour && sameBehaviour(this.behaviour, next)) return;
    this.behaviour = next;
    view.dispatch({ effects: behaviourSlot.reconfigure(behaviourExtensions(next)) });
  }

  refreshHeader(): void {
    const view = this.view;
    const file = this.file;
    if (!view || file === null) return;
    const meta = headerMetaFor(projectStore().project, file);
    const old = view.state.facet(headerMetaFacet);
    if (old && JSON.stringify(old) === JSON.stringify(meta)) return;
    view.dispatch({ effects: headerSlot.reconfigure(headerMetaFacet.of(meta)) });
  }

  refreshLookup(): void {
    const view = this.view;
    if (!view) return;
    const lookup = this.currentLookup();
    if (view.state.facet(codexLookupFacet) === lookup) return;
    view.dispatch({ effects: lookupSlot.reconfigure(codexLookupFacet.of(lookup)) });
  }

  /** The view when a request is for the chapter it shows, else null. */
  private viewFor(request: { file: string } | null): EditorView | null {
    return request !== null && request.file === this.file ? this.view : null;
  }

  applyPendingEdit(): void {
    const request = projectStore().pendingEdit;
    const view = this.viewFor(request);
    if (!request || !view) return;
    const file = request.file;
    projectStore().requestEdit(null);
    // A locked final chapter and one that could not be read take no edits from other views.
    if (lockedAsFinal(file)) return info("editor.editRefusedFinal");
    if (file in useChapterLoadFailures.getState().failed) return info("editor.editRefusedUnreadable");
    const main = view.state.selection.main;
    const below = request.kind === "insert-below";
    const { insert, caret } = below
      ? { insert: `\n\n${request.text}`, caret: request.text.length + 2 }
      : selectionReplacement(view.state.sliceDoc(main.from, main.to), request.text);
    const from = below ? main.to : main.from;
    view.dispatch({
      changes: { from, to: main.to, insert },
      selection: EditorSelection.cursor(from + caret),
      scrollIntoView: true,
      userEvent: below ? "input.insert" : "input.replace",
    });
    view.focus();
  }

  applyPendingSelection(): void {
    const request = projectStore().pendingSelection;
    const view = this.viewFor(request);
    if (!request || !view) return;
    projectStore().requestSelection(null);
    const len = view.state.doc.length;
    const clamp = (n: number) => Math.min(len, Math.max(0, Math.trunc(n)));
    view.dispatch({ selection: EditorSelection.range(clamp(request.from), clamp(request.to)), scrollIntoView: true, userEvent: "select" });
    view.focus();
    this.fresh = false;
  }

  /**
   * The caret into the chapter the author opened to write in, once it is shown: at the place
   * the author left it, or at the end of a chapter shown for the first time. "wait" while a
   * modal overlay still holds the focus (it is tried again a frame later); a request for
   * another chapter than the active one is dropped.
   */
  applyFocusRequest(): "done" | "wait" | "none" {
    const s = projectStore();
    const request = s.editorFocusRequest;
    if (request === null) return "none";
    if (request !== s.activeFile) {
      s.clearEditorFocusRequest();
      return "none";
    }
    const view = this.view;
    if (!view || this.file !== request) return "none";
    if (this.host.ownerDocument.querySelector("[data-testid=modal-overlay]") !== null) return "wait";
    if (this.fresh) {
      this.fresh = false;
      view.dispatch({ selection: EditorSelection.cursor(view.state.doc.length), scrollIntoView: true });
    }
    view.focus();
    s.clearEditorFocusRequest();
    return "done";
  }

  applyTypography(settings: AppSettings = useSettingsStore.getState().settings): void {
    for (const [name, value] of Object.entries(typographyVariables(settings))) this.host.style.setProperty(name, value);
  }

  /** Focus left the editor: the pending recount runs now. */
  blurred(): void {
    if (this.file !== null) flushWordCount(this.file);
  }

  destroy(): void {
    this.takeDown();
    this.shared?.destroy();
    this.shared = null;
  }
}

/** The "loaded" flag of a chapter: it has an editor state or pending text. */
function loaded(file: string | null): boolean {
  if (file === null) return false;
  return EditorStateCache.has(file) || file in projectStore().pendingContent;
}

/** Attaches the chapter editor to a host and keeps it in step with the stores. */
export function mountChapterEditor(host: HTMLElement): { editor: ChapterEditor; unmount: () => void } {
  const editor = new ChapterEditor(host);
  let shownKey = "";
  let requestedFile: string | null = null;
  const keyOf = () => {
    const s = projectStore();
    const file = s.activeFile;
    return JSON.stringify([file, loaded(file), file === null ? 0 : (s.chapterReloadVersions[file] ?? 0)]);
  };
  let syncQueued = false;
  let alive = true;
  // Store changes that belong together (a reload drops the state, sets the fresh text and
  // bumps the version in one go) are looked at once, after they are all made.
  const queueSync = () => {
    if (syncQueued) return;
    syncQueued = true;
    queueMicrotask(() => {
      syncQueued = false;
      if (alive) sync();
    });
  };
  const sync = () => {
    const key = keyOf();
    if (key !== shownKey) {
      shownKey = key;
      const file = projectStore().activeFile;
      editor.show(file);
      // Showing consumes the pending text: the key is taken again so that it does not count as a change.
      shownKey = keyOf();
    }
    const file = projectStore().activeFile;
    if (file !== requestedFile) {
      requestedFile = file;
      if (file !== null) void loadChapterText(file);
    }
    focusWhenFree();
  };
  let focusFrame = 0;
  const focusWhenFree = () => {
    if (focusFrame !== 0 || editor.applyFocusRequest() !== "wait") return;
    focusFrame = requestAnimationFrame(() => {
      focusFrame = 0;
      if (alive) focusWhenFree();
    });
  };

  editor.applyTypography();
  // A rewrite of the shown chapter's file (a replace) reaches its text as a change, so the
  // caret, the undo history and the words being typed stay.
  const stopShowing = showChaptersThrough({
    file: () => editor.file,
    apply: (changes) => editor.view?.dispatch({ changes }),
  });
  const unsubProject = useProjectStore.subscribe((s, prev) => {
    queueSync();
    if (s.project?.structure !== prev.project?.structure || s.activeFile !== prev.activeFile) editor.refreshHeader();
    if (s.settings !== prev.settings || s.project?.structure !== prev.project?.structure) editor.refreshBehaviour();
    if (s.codexEntries !== prev.codexEntries) editor.refreshLookup();
    if (s.pendingEdit !== prev.pendingEdit && s.pendingEdit) editor.applyPendingEdit();
    if (s.pendingSelection !== prev.pendingSelection && s.pendingSelection) editor.applyPendingSelection();
  });
  // The header and the search panel are drawn again in a newly chosen interface language.
  const unsubLocale = useUiStore.subscribe((s, prev) => {
    if (s.locale === prev.locale) return;
    editor.refreshHeader();
    editor.refreshBehaviour();
  });
  const unsubSettings = useSettingsStore.subscribe((s, prev) => {
    if (s.settings === prev.settings) return;
    editor.applyTypography(s.settings);
    editor.refreshBehaviour();
  });
  const unsubFailures = useChapterLoadFailures.subscribe(() => editor.refreshBehaviour());
  const onFocusOut = (e: FocusEvent) => {
    if (e.relatedTarget instanceof Node && host.contains(e.relatedTarget)) return;
    editor.blurred();
  };
  host.addEventListener("focusout", onFocusOut);
  sync();
  return {
    editor,
    unmount: () => {
      alive = false;
      if (focusFrame !== 0) cancelAnimationFrame(focusFrame);
      stopShowing();
      unsubProject();
      unsubSettings();
      unsubLocale();
      unsubFailures();
      host.removeEventListener("focusout", onFocusOut);
      editor.destroy();
    },
  };
}
