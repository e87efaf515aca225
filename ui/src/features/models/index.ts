// The models feature's public module: what the shell and the other features use of it.
export { ExtractionModelGate } from "./ExtractionModelGate";
export { LOCAL_AMBER, LOCAL_GREEN, LOCAL_RED, LocalModelInlineStatus, LocalModelInstallPrompt, LocalModelStatusCard } from "./LocalModelViews";
export { actionModelChoice, availableModels, ensureLocalModelReady, groupModelsByProvider, ModelCatalogue, modelLabel, providerInfo, providerLabel, PROVIDERS, resolveActionModel } from "./catalogue";
export { useLocalModelReadiness } from "./localReadiness";
