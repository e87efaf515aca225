import { useCallback, useMemo, useRef, useState } from "react";
import { errorText } from "../../base/bridge";
import { flattenChapters } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import type { Project } from "../../base/types";
import { customFrameworks, frameworkById } from "../../common/frameworks";
import { useTranslation } from "../../common/useTranslation";
import { updateChapterMetadata } from "./actions";
import { annotationsOf, manuscriptFigures } from "./revisionLogic";
import { useSuggestedLinks } from "./suggestedLinks";
import { ChapterHeader } from "./revision/ChapterHeader";
import { CodexLinks } from "./revision/CodexLinks";
import { DetailsSection } from "./revision/DetailsSection";
import { Marginalia } from "./revision/Marginalia";
import { MetadataSection } from "./revision/MetadataSection";
import { SelectionNotes } from "./revision/SelectionNotes";
import { StructureSection } from "./revision/StructureSection";
import { SummarySection } from "./revision/SummarySection";
import { useTodoMarkers } from "./revision/useTodoMarkers";
import { useWorkingCopy, type SetField, type WorkingCopy } from "./revision/workingCopy";
import "./inspector.css";

export { metadataPatch, workingCopyOf, type WorkingCopy } from "./revision/workingCopy";

/** The author's desk for the active chapter. */
export function RevisionPanel() {
  const project = useProjectStore((s) => s.project);
  if (!project) return null;
  return <RevisionBody project={project} />;
}

function RevisionBody({ project }: { project: Project }) {
  const { t } = useTranslation();
  const activeFile = useProjectStore((s) => s.activeFile);
  const wordCounts = useProjectStore((s) => s.chapterWordCounts);
  const codexEntries = useProjectStore((s) => s.codexEntries);
  const customRaw = useSettingsStore((s) => s.settings.custom_beat_frameworks);

  const chapters = useMemo(() => flattenChapters(project.structure), [project.structure]);
  const index = chapters.findIndex((c) => c.file === activeFile);
  const chapter = index >= 0 ? chapters[index] : undefined;
  const file = chapter?.file ?? null;
  const path = project.path;

  const [noteText, setNoteText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [editorOpen, setEditorOpen] = useState(false);
  const editorOpenRef = useRef(editorOpen);
  editorOpenRef.current = editorOpen;
  const refill = useCallback(() => {
    setNoteText("");
    setError(null);
  }, []);
  const [work, setWork] = useWorkingCopy(chapter, editorOpenRef, refill);
  const set: SetField = <K extends keyof WorkingCopy>(key: K, value: WorkingCopy[K]) => setWork((w) => ({ ...w, [key]: value }));

  const { todos, scanning, rescan } = useTodoMarkers(path, chapters.length, setError);

  const figures = useMemo(
    () => manuscriptFigures(chapters, wordCounts, project.target_word_count as number | null | undefined),
    [chapters, wordCounts, project.target_word_count],
  );
  const target = typeof project.target_word_count === "number" && project.target_word_count > 0 ? project.target_word_count : 0;

  const framework = useMemo(
    () => frameworkById(typeof project.beats_framework === "string" ? project.beats_framework : "", customFrameworks(customRaw)),
    [project.beats_framework, customRaw],
  );

  // Suggested links, searched again when the counted words change, once typing pauses.
  const chapterWords = file ? wordCounts[file] : undefined;
  const suggestions = useSuggestedLinks(file, chapterWords, codexEntries, work.codex_refs, work.codex_link_ignores);

  const sendPatch = async (patch: Record<string, unknown>): Promise<boolean> => {
    if (!file) return false;
    try {
      await updateChapterMetadata(path, file, patch);
      return true;
    } catch (err) {
      setError(errorText(err));
      return false;
    }
  };

  const summary = <SummarySection figures={figures} target={target} todoCount={todos.length} />;
  const errorBox = error && <div className="inspector-error">{error}</div>;

  if (!chapter || !file) {
    return (
      <div className="revision-panel">
        {summary}
        <div className="inspector-empty">
          <div>{t("revision.noChapterSelected")}</div>
          <div className="inspector-muted">{t("revision.openChapter")}</div>
        </div>
        {errorBox}
      </div>
    );
  }

  return (
    <div className="revision-panel">
      {summary}
      <SelectionNotes chapter={chapter} noteText={noteText} setNoteText={setNoteText} setError={setError} sendPatch={sendPatch} />
      <ChapterHeader path={path} chapter={chapter} index={index} words={wordCounts[file] ?? 0} setError={setError} />
      <MetadataSection
        work={work}
        set={set}
        needsWork={chapter.needs_work === true}
        editorOpen={editorOpen}
        toggleEditor={() => setEditorOpen((o) => !o)}
      />
      <StructureSection
        path={path}
        file={file}
        work={work}
        setWork={setWork}
        set={set}
        editorOpen={editorOpen}
        framework={framework}
        setError={setError}
      />
      {editorOpen && (
        <DetailsSection
          path={path}
          file={file}
          work={work}
          setWork={setWork}
          set={set}
          closeEditor={() => setEditorOpen(false)}
          setError={setError}
        />
      )}
      <Marginalia
        chapter={chapter}
        annotations={annotationsOf(chapter.annotations)}
        todos={todos}
        scanning={scanning}
        rescan={() => void rescan()}
        sendPatch={sendPatch}
      />
      <CodexLinks work={work} setWork={setWork} suggestions={suggestions} sendPatch={sendPatch} setError={setError} />
      {errorBox}
    </div>
  );
}
