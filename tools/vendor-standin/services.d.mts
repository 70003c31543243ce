export const SPEECH_KEY: string
export const RAW_TRANSCRIPT: string
export const CLEAN_TRANSCRIPT: string
