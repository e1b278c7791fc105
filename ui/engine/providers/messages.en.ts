// English texts of the provider clients, the provider configuration and the local-only
// gate and local-model runtime, to be merged into the English table.
export const providerMessagesEn = {
  errors: {
    code: {
      PROVIDER_UNREACHABLE: "Can't reach {provider}. Check your internet connection.",
      PROVIDER_AUTH: '{provider} rejected the API key. Check it in Settings.',
      MODEL_NOT_FOUND:
        'The model "{model}" was not found on {provider}. Choose another model in Settings.',
      RATE_LIMITED: '{provider} is limiting requests right now. Wait a moment and try again.',
      PROVIDER_ERROR: '{provider} reported an error: {detail}',
      REFUSED: 'The AI provider declined to write this text. Try rephrasing the request.',
      EMPTY_RESPONSE: 'The model returned an empty response. Try again or choose another model.',
      ABORTED: 'Generation cancelled.',
      API_KEY_MISSING:
        '{provider} API key is not configured. Add your API key in Settings → Cloud → {provider}.',
      CUSTOM_URL_MISSING:
        'Custom provider base URL is not configured. Add it in Settings → Cloud → Custom.',
      UNKNOWN_PROVIDER: 'Unknown cloud provider: {provider}',
      MODEL_NOT_CONFIGURED:
        'No LM Studio model configured. Select one in Settings before generating text.',
      LOCAL_ONLY_BLOCKED:
        "Local-only mode is on, so Tolvane won't send your text to {provider}. Choose a local provider in Settings → AI provider.",
    },
    unreachable: {
      ollama: "Can't reach Ollama at {url}. Make sure Ollama is running.",
      lmstudio: "Can't reach LM Studio at {url}. Start LM Studio and turn on its local server.",
      custom: "Can't reach the custom provider at {url}. Check the address and your connection.",
    },
    providerError: {
      http: '{provider} returned an error (HTTP {status}).',
      httpDetail: '{provider} returned an error (HTTP {status}): {detail}',
    },
    thinkingOnly:
      '{model} only produced its reasoning ("thinking") and no answer. Choose a model without thinking, or turn thinking off for this model.',
    refused: {
      claude: 'Claude declined to write this text. Try rephrasing the request.',
      contentFilter: 'The AI provider declined to write this text (content filter).',
      geminiBlocked: 'Gemini blocked this request ({reason}). Try rephrasing it.',
      geminiSafety:
        'Gemini stopped because of its safety filter ({reason}). Try rephrasing the request.',
    },
    modelLoad: {
      missing:
        'The model "{model}" isn\'t installed in Ollama, so it can\'t be loaded. Download it or choose another model in Settings → AI provider.',
      outOfMemory:
        '{provider} couldn\'t load "{model}": this computer doesn\'t have enough free memory for it. Close some apps, or choose a smaller model in Settings → AI provider.',
      failed:
        '{provider} couldn\'t load "{model}" into memory ({detail}). Try again, or choose another model in Settings → AI provider.',
    },
    providerName: {
      custom: 'the custom provider',
    },
  },
  modelLoading: {
    title: 'Loading {model} into memory…',
    titleLmStudio: 'LM Studio is loading {model} into memory…',
  },
  localModels: {
    test: {
      grammar: 'Fix German grammar',
      reply: 'Write a short reply',
      translate: 'Translate English → German',
    },
    downloadFailed: "Couldn't download the model: {detail}",
  },
} as const;
