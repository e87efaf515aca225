import { FocusTrap } from "focus-trap-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../../base/bridge";
import { openDialog } from "../../base/session/dialogs";
import { GlossaryTerm } from "../glossary";
import { useTranslation } from "../../common/useTranslation";
import { modalTrapDefaults } from "../../common/ModalOverlay";
import { folderSlug } from "../../common/format";
import {
  DEFAULT_DAILY_GOAL,
  POV_CHOICES,
  TARGET_PRESETS,
  TENSE_CHOICES,
  WIZARD_STEPS,
  canCreate,
  createProjectFromWizard,
  goalFromText,
  initialWizardValues,
  targetFromText,
  type WizardValues,
} from "./wizard";

function Field({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <label className="wizard-field">
      <span className="wizard-label">{label}</span>
      {children}
    </label>
  );
}

function Chip({ selected, onClick, children }: { selected: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className="wizard-chip" aria-pressed={selected} onClick={onClick}>
      {children}
    </button>
  );
}

/** The five-step new-book wizard. */
export function NewProjectWizard({ onClose }: { onClose: () => void }) {
  const { t, n } = useTranslation();
  const [step, setStep] = useState(1);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [v, setV] = useState<WizardValues>(initialWizardValues);
  const [targetText, setTargetText] = useState("");
  // Empty until the writer types: the default shows as the field's hint, so that a typed
  // goal replaces it instead of running on after it.
  const [goalText, setGoalText] = useState("");
  const creatingRef = useRef(false);
  const set = (patch: Partial<WizardValues>) => setV((old) => ({ ...old, ...patch }));

  const browse = async () => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false, title: t("newProject.chooseFolderDialog") });
      const folder = Array.isArray(chosen) ? chosen[0] : chosen;
      if (folder) set({ parentDir: folder });
    } catch (err) {
      setError(errorText(err));
    }
  };

  const create = async () => {
    if (creatingRef.current || !canCreate(v)) return;
    creatingRef.current = true;
    setCreating(true);
    setError(null);
    try {
      await createProjectFromWizard(v);
      onClose();
    } catch (err) {
      setError(errorText(err));
      creatingRef.current = false;
      setCreating(false);
    }
  };

  // Each later step starts with the keyboard on its first field (step 1's title takes it as it mounts).
  const bodyRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (step === 1) return;
    bodyRef.current?.querySelector<HTMLElement>("input:not([readonly]), textarea, select, .wizard-chip")?.focus();
  }, [step]);
  const next = () => setStep((s) => Math.min(WIZARD_STEPS, s + 1));
  const back = () => setStep((s) => Math.max(1, s - 1));
  const stepOneReady = v.title.trim() !== "" && v.parentDir.trim() !== "";

  let body: ReactNode;
  let heading: ReactNode;
  let help: string;
  if (step === 1) {
    heading = t("newProject.nameProject");
    help = t("newProject.nameProjectHelp");
    body = (
      <>
        <Field label={t("common.title")}>
          <input autoFocus className="input" value={v.title} placeholder={t("newProject.myNovel")} onChange={(e) => set({ title: e.target.value })} />
        </Field>
        <Field label={t("common.author")}>
          <input className="input" value={v.author} placeholder={t("common.optional")} onChange={(e) => set({ author: e.target.value })} />
        </Field>
        <div className="wizard-field">
          <span className="wizard-label">{t("common.location")}</span>
          <div className="wizard-row">
            <input className="input" readOnly value={v.parentDir} placeholder={t("newProject.chooseParent")} aria-label={t("common.location")} />
            <button type="button" className="btn" onClick={() => void browse()}>
              {t("common.browse")}
            </button>
          </div>
        </div>
        {v.parentDir !== "" && v.title !== "" && (
          <p className="wizard-hint">{t("newProject.folderWillBeCreated", { folder: folderSlug(v.title) })}</p>
        )}
      </>
    );
  } else if (step === 2) {
    heading = t("newProject.aboutBook");
    help = t("newProject.aboutBookHelp");
    body = (
      <>
        <Field label={t("newProject.genre")}>
          <input className="input" value={v.genre} placeholder={t("newProject.genrePlaceholder")} onChange={(e) => set({ genre: e.target.value })} />
        </Field>
        <div className="wizard-field">
          <span className="wizard-label">
            <GlossaryTerm term="logline">{t("newProject.logline")}</GlossaryTerm>
          </span>
          <textarea
            className="input"
            rows={2}
            value={v.logline}
            aria-label={t("newProject.logline")}
            placeholder={t("newProject.loglinePlaceholder")}
            onChange={(e) => set({ logline: e.target.value })}
          />
        </div>
        <div className="wizard-field">
          <span className="wizard-label">{t("newProject.targetWordCount")}</span>
          <div className="wizard-chips">
            {TARGET_PRESETS.map((p) => (
              <Chip
                key={p.words}
                selected={v.target === p.words}
                onClick={() => {
                  const cleared = v.target === p.words;
                  set({ target: cleared ? null : p.words });
                  setTargetText(cleared ? "" : String(p.words));
                }}
              >
                {`${t(p.key)} · ${p.amount}`}
              </Chip>
            ))}
          </div>
          <input
            className="input"
            type="number"
            min={0}
            step={1000}
            value={targetText}
            aria-label={t("newProject.targetWordCount")}
            placeholder={t("newProject.customWordCount")}
            onChange={(e) => {
              setTargetText(e.target.value);
              set({ target: targetFromText(e.target.value) });
            }}
          />
        </div>
      </>
    );
  } else if (step === 3) {
    heading = <GlossaryTerm term="voice">{t("newProject.voice")}</GlossaryTerm>;
    help = t("newProject.voiceHelp");
    body = (
      <>
        <div className="wizard-field">
          <span className="wizard-label">
            <GlossaryTerm term="pov">{t("newProject.pointOfView")}</GlossaryTerm>
          </span>
          <div className="wizard-chips">
            {POV_CHOICES.map((c) => (
              <Chip key={c.id} selected={v.pov === c.id} onClick={() => set({ pov: v.pov === c.id ? null : c.id })}>
                {t(c.key)}
              </Chip>
            ))}
          </div>
        </div>
        <div className="wizard-field">
          <span className="wizard-label">
            <GlossaryTerm term="tense">{t("newProject.tense")}</GlossaryTerm>
          </span>
          <div className="wizard-chips">
            {TENSE_CHOICES.map((c) => (
              <Chip key={c.id} selected={v.tense === c.id} onClick={() => set({ tense: v.tense === c.id ? null : c.id })}>
                {t(c.key)}
              </Chip>
            ))}
          </div>
        </div>
      </>
    );
  } else if (step === 4) {
    heading = t("newProject.dailyPractice");
    help = t("newProject.dailyPracticeHelp");
    body = (
      <>
        <Field label={t("newProject.dailyWordGoal")}>
          <input
            className="input"
            type="number"
            min={0}
            step={50}
            value={goalText}
            placeholder={String(DEFAULT_DAILY_GOAL)}
            aria-label={t("newProject.dailyWordGoal")}
            onChange={(e) => {
              setGoalText(e.target.value);
              set({ dailyGoal: e.target.value.trim() === "" ? DEFAULT_DAILY_GOAL : goalFromText(e.target.value) });
            }}
          />
        </Field>
        <p className="wizard-hint">{t("newProject.defaultWordsPerDay", { count: n(DEFAULT_DAILY_GOAL) })}</p>
      </>
    );
  } else {
    heading = t("newProject.seedWorld");
    help = t("newProject.seedWorldHelp");
    body = (
      <>
        <Field label={t("newProject.protagonist")}>
          <input className="input" value={v.protagonist} placeholder={t("newProject.protagonistPlaceholder")} onChange={(e) => set({ protagonist: e.target.value })} />
        </Field>
        <Field label={t("newProject.setting")}>
          <input className="input" value={v.setting} placeholder={t("newProject.settingPlaceholder")} onChange={(e) => set({ setting: e.target.value })} />
        </Field>
      </>
    );
  }

  return (
    <div
      className="wizard-scrim"
      data-testid="new-project-wizard"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !creatingRef.current) onClose();
      }}
    >
      <FocusTrap focusTrapOptions={{ ...modalTrapDefaults, allowOutsideClick: true, clickOutsideDeactivates: true, escapeDeactivates: false, fallbackFocus: () => document.body }}>
        <div className="wizard-panel" role="dialog" aria-modal="true" aria-labelledby="wizard-heading">
          <div className="wizard-head">
            <span className="wizard-step">{t("newProject.stepOf", { step: n(step), total: n(WIZARD_STEPS) })}</span>
            <div className="wizard-bars">
              {Array.from({ length: WIZARD_STEPS }, (_, i) => (
                <span key={i} className="wizard-bar" data-filled={i < step} />
              ))}
            </div>
          </div>
          <h2 className="wizard-heading" id="wizard-heading">{heading}</h2>
          <p className="wizard-help">{help}</p>
          <div className="wizard-body" ref={bodyRef}>
            {body}
          </div>
          {error !== null && (
            <div className="wizard-error" role="alert">
              {error}
            </div>
          )}
          <div className="wizard-foot">
            {step === 1 ? (
              <button type="button" className="btn" onClick={onClose}>
                {t("common.cancel")}
              </button>
            ) : (
              <button type="button" className="btn" onClick={back} disabled={creating}>
                {t("common.back")}
              </button>
            )}
            <div className="wizard-foot-right">
              {step >= 2 && step <= 4 && (
                <button type="button" className="btn" onClick={next}>
                  {t("common.skip")}
                </button>
              )}
              {step < WIZARD_STEPS && (
                <button type="button" className="btn btn-primary" onClick={next} disabled={step === 1 && !stepOneReady}>
                  {t("common.next")}
                </button>
              )}
              {step === WIZARD_STEPS && (
                <button type="button" className="btn btn-primary" onClick={() => void create()} disabled={creating || !canCreate(v)}>
                  {creating ? t("common.creating") : t("common.create")}
                </button>
              )}
            </div>
          </div>
        </div>
      </FocusTrap>
    </div>
  );
}
